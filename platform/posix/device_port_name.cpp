/*
 * Reduces a port name to its path below /dev, following symbolic links so that an alias yields its
 * target's name.
 */
#include "platform/device_port_name.h"

#include <filesystem>
#include <system_error>

const char* const kOutsideDevicePorts = "a file outside /dev";

std::optional<std::string> DevicePortName(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path devices("/dev");
    // An absolute name replaces the folder it is joined to.
    fs::path path = (devices / name).lexically_normal();
    std::error_code missing;
    // A name that cannot be resolved keeps its normalized spelling.
    if (fs::path resolved = fs::canonical(path, missing); !missing) {
        path = std::move(resolved);
    }
    const fs::path inside = path.lexically_relative(devices);
    // /tmp/x becomes ../tmp/x here, so the leading .. marks it as outside.
    if (inside.empty() || *inside.begin() == "..") {
        return std::nullopt;
    }
    return inside == "." ? std::string() : inside.generic_string();
}
