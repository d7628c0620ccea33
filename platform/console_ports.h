#pragma once
// The serial ports the system keeps for its own console, which discovery
// leaves alone: a device on one of them is never found.

#include <string>
#include <vector>

// Short names (ttyS0); empty on systems without a serial console (Windows).
std::vector<std::string> NativeSerialConsoles();
