#include "platform/device_port_name.h"

// "\\.\" + "C:\x" opens the file C:\x, and "\\.\pipe\x" a named pipe: a port
// is one device name, with no path in it.
const char* const kOutsideDevicePorts = "a path";

std::optional<std::string> DevicePortName(const std::string& name) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        return std::nullopt;
    }
    return name;
}
