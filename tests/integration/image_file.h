#pragma once
// An image file of the test's own for the integration tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// An image of whole blocks with the version in its trailer, so that the
// emulator takes its new version from the last block it receives. One a test
// process: CTest runs the tests side by side.
class ImageFile {
  public:
    ImageFile(int blocks, std::uint16_t version)
        : m_path(testing::TempDir() + "kelvane-image-" + std::to_string(getpid()) + ".bin") {
        std::string bytes(static_cast<std::size_t>(blocks) * 256 - 6, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7 + 1);
        }
        bytes += static_cast<char>(version & 0xFF);
        bytes += static_cast<char>(version >> 8);
        bytes += "ACFW";
        std::ofstream(m_path, std::ios::binary) << bytes;
        m_bytes = bytes;
    }
    ~ImageFile() { std::remove(m_path.c_str()); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Bytes() const { return m_bytes; }

  private:
    std::string m_path;
    std::string m_bytes;
};
