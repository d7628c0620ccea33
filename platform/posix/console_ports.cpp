/*
 * Finds the serial consoles by searching the sysfs tree at /sys.
 */
#include "platform/console_ports.h"

#include "platform/posix/posix_port_list.h"

std::vector<std::string> NativeSerialConsoles() {
    return ListSerialConsoles("/sys");
}
