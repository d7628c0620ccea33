#pragma once
// Whether a port is there, told without opening it: opening a port can
// change its lines (an adapter raises DTR), and listing ports must not.

#include <functional>
#include <string>

using PortPresence = std::function<bool(const std::string& name)>;

// Whether the system has a port of this short name now: a device in /dev on
// Linux, a device name (COM5) on Windows.
bool NativePortExists(const std::string& name);
