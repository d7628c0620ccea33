#include "cli/system/whole_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) {
        return false;
    }
    bytes.resize(size);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // One byte more would mean the file grew while it was read: not one moment's bytes.
    return in.gcount() == static_cast<std::streamsize>(size) && in.peek() == EOF;
}
