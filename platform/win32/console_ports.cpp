#include "platform/console_ports.h"

// Windows has no console on a serial port that a program could take.
std::vector<std::string> NativeSerialConsoles() {
    return {};
}
