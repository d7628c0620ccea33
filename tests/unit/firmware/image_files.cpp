/*
 * Builds predictable image bytes and writes them to a folder with a random name, which is removed
 * together with its ImageFolder object. A failed write throws, so the test stops there and does
 * not go on to judge a damaged file.
 */
#include "tests/unit/firmware/image_files.h"

#include <fstream>
#include <random>
#include <stdexcept>

Bytes Payload(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // As 7 is odd, 256 bytes in a row all differ before the pattern starts again: 1, 8, 15 and
        // so on.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

Bytes Image(std::size_t payload, std::uint8_t versionLow, std::uint8_t versionHigh) {
    Bytes bytes = Payload(payload);
    bytes.insert(bytes.end(), {versionLow, versionHigh, 'A', 'C', 'F', 'W'});
    return bytes;
}

ImageFolder::ImageFolder() {
    std::random_device random;
    m_dir = std::filesystem::temp_directory_path() /
            ("kv-firmware-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directory(m_dir);
}

ImageFolder::~ImageFolder() {
    // Given an error code, remove_all reports a failure there instead of throwing, and an
    // exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::string ImageFolder::Path(const std::string& name) const {
    return (m_dir / name).string();
}

std::string ImageFolder::Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string ImageFolder::WriteSparse(const std::string& name, std::uint64_t length,
                                     const Bytes& tail) const {
    const std::string path = Write(name, {});
    std::filesystem::resize_file(path, length);
    // Opening with in as well as out keeps the length just set, where out alone would cut the file
    // to nothing. length must be at least tail.size(), or the unsigned difference below wraps;
    // 16777216 with a 6-byte tail writes at 16777210.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(length - tail.size()));
    file.write(reinterpret_cast<const char*>(tail.data()),
               static_cast<std::streamsize>(tail.size()));
    if (!file) {
        throw std::runtime_error("cannot write the end of " + path);
    }
    return path;
}
