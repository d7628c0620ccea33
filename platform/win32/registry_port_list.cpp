#include "platform/win32/registry_port_list.h"

#include <windows.h>

#include <algorithm>

namespace {

constexpr DWORD kNameChars = 260;
constexpr DWORD kDataBytes = 260;

struct PortValue {
    char name[kNameChars];
    BYTE data[kDataBytes];
    DWORD dataSize;
};

LONG EnumPortValue(HKEY key, DWORD index, PortValue& value) {
    DWORD nameSize = kNameChars;
    DWORD type = 0;
    value.dataSize = kDataBytes;
    return ::RegEnumValueA(key, index, value.name, &nameSize, nullptr, &type, value.data,
                           &value.dataSize);
}

}  // namespace

std::vector<std::string> ListRegistryPorts(const char* subKey) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    PortValue value;
    DWORD count = 0;
    while (EnumPortValue(key, count, value) == ERROR_SUCCESS) {
        ++count;
    }
    // A value that went away since it was counted is left out rather than
    // listed as a name it no longer has.
    for (DWORD index = 0; index < count; ++index) {
        if (EnumPortValue(key, index, value) != ERROR_SUCCESS) {
            continue;
        }
        // The data need not end in a NUL; never read past what the registry gave.
        const BYTE* begin = value.data;
        const BYTE* end = begin + value.dataSize;
        ports.emplace_back(begin, std::find(begin, end, BYTE{0}));
    }
    ::RegCloseKey(key);
    return ports;
}
