#include <windows.h>

#include <string>

#include "framework/executable_name.h"

std::string ExecutableStem() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "Kelvane";
    }
    // The name between the last separator and the last dot, cut from the
    // bytes themselves: std::filesystem::path would read them as Latin-1, not
    // in the process's code page (UTF-8, from the manifest).
    std::string name(path, length);
    name.erase(0, name.find_last_of("\\/") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}
