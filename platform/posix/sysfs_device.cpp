/*
 * Reads names off sysfs links; an unreadable link gives an empty name.
 */
#include "platform/posix/sysfs_device.h"

#include <system_error>

namespace fs = std::filesystem;

std::string LinkTargetName(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::string HardwareDriver(fs::path device) {
    // The root is its own parent, so the climb must stop there.
    while (LinkTargetName(device / "subsystem") == "serial-base" && device.has_relative_path()) {
        device = device.parent_path();
    }
    return LinkTargetName(device / "driver");
}
