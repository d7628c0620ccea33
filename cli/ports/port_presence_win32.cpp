#include <windows.h>

#include "cli/ports/port_presence.h"

// A COM port's name is an MS-DOS device name for as long as its device is there.
bool NativePortExists(const std::string& name) {
    char target[1024];
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}
