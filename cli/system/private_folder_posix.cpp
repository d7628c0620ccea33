#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/system/private_folder.h"

std::string MakePrivateFolder(const std::string& purpose, std::string& problem) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / ("kelvane-" + purpose + "-XXXXXX")).string();
    // mkdtemp makes it 0700, atomically.
    if (mkdtemp(pattern.data()) == nullptr) {
        problem = std::generic_category().message(errno);
        return "";
    }
    return pattern;
}
