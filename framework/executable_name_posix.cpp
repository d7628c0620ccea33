/*
 * Takes the program's name from the /proc/self/exe link, or a fixed name when that cannot be read.
 */
#include <filesystem>
#include <system_error>

#include "framework/executable_name.h"

std::string ExecutableStem() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("kelvane") : path.stem().string();
}
