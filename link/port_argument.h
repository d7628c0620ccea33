#pragma once
// A port named on a command line (--port), in the form discovery walks.

#include <string>

// "/dev/ttyUSB0" names the same port as "ttyUSB0", the form discovery uses,
// and so do "./ttyUSB0" and a link in /dev to it: shortens `name` to that
// form, once it is resolved where the system opens it (platform/device_port_name.h).
// Returns why the port cannot be walked (a file outside the system's ports,
// no port at all, a name too long), or "" when it can.
std::string ShortenPortArgument(std::string& name);
