/*
 * Looks the name up under /dev; a lookup that fails counts as absent instead of throwing.
 */
#include <filesystem>
#include <system_error>

#include "cli/ports/port_presence.h"

bool NativePortExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path("/dev") / name, error);
}
