#pragma once
// The machine's serial ports as Windows lists them: one value per port under
// a key of HKEY_LOCAL_MACHINE, whose string data is the port's name (COM1).

#include <string>
#include <vector>

inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The data of every value of HKEY_LOCAL_MACHINE\<subKey>, in the order the
// registry enumerates them. The list ends at the first value whose name needs
// more than 260 characters or whose data needs more than 260 bytes. A key
// that cannot be opened lists nothing.
std::vector<std::string> ListRegistryPorts(const char* subKey);
