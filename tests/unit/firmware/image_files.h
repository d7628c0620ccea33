#pragma once
// Small image files written into a temporary folder of the test's own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// count payload bytes that differ from their neighbours, so that a read from the
// wrong offset shows.
Bytes Payload(std::size_t count);
// count payload bytes, then the trailer: the two version bytes and "ACFW".
Bytes Image(std::size_t payload, std::uint8_t versionLow, std::uint8_t versionHigh);

class ImageFolder {
  public:
    ImageFolder();
    ~ImageFolder();
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    std::string Path(const std::string& name) const;
    std::string Write(const std::string& name, const Bytes& bytes) const;
    // A file of length bytes that ends in tail, with a hole before it, so that a
    // long file costs no disk space and no time to write.
    std::string WriteSparse(const std::string& name, std::uint64_t length, const Bytes& tail) const;

  private:
    std::filesystem::path m_dir;
};
