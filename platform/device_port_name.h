#pragma once
// A port named by the user (--port), as the system will open it. The native
// backends open a name inside the system's folder of devices ("/dev/" + name
// on Linux, "\\.\" + name on Windows), so a name that climbs out of it ("..",
// a link, a path of its own) would open any file read and write. One backend
// per platform (posix/device_port_name.cpp, win32/device_port_name.cpp).

#include <optional>
#include <string>

// The port `name` opens, as the short name discovery walks ("ttyUSB0",
// "pts/3", "COM5"; empty for the folder itself), or nullopt when it leads to a
// file elsewhere. On Linux the name is joined to /dev, normalised and, where
// it exists, its links are followed: "/dev/serial/by-id/usb-FTDI_..." is
// "ttyUSB0", while "../tmp/ab" and a link in /dev to /tmp lead elsewhere.
std::optional<std::string> DevicePortName(const std::string& name);

// What a name that leads elsewhere names, for the usage error that refuses it:
// "a file outside /dev".
extern const char* const kOutsideDevicePorts;
