#pragma once
// A port named on a command line (--port), in the form discovery walks.

#include <string>

// "/dev/ttyUSB0" names the same port as "ttyUSB0", the form discovery uses:
// shortens `name` to it. Returns why the port cannot be walked, or "" when it can.
std::string ShortenPortArgument(std::string& name);
