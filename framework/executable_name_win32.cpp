#include <windows.h>

#include <filesystem>

#include "framework/executable_name.h"

std::string ExecutableStem() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "Kelvane";
    }
    return std::filesystem::path(path).stem().string();
}
