#pragma once
// The image a station downloads: read and checked once, before any unit is
// touched, so that every unit gets the same bytes whatever happens to the file.
// A download opens its image for itself alone, so each running unit gets a
// private copy of those bytes, made as it starts and removed as it ends; the
// unit sends that copy as it stands, after checking its digest, and makes none
// of its own.

#include <cstddef>
#include <string>

class StationImage {
  public:
    StationImage() = default;
    // Removes the private folder with any copy left in it.
    ~StationImage();
    StationImage(const StationImage&) = delete;
    StationImage& operator=(const StationImage&) = delete;

    // Reads `path` whole through a download's door (a regular file, a block
    // count a download carries, one moment's bytes) and checks its trailer, and
    // compares its SHA-256 with `expectedSha256` unless that is empty. False
    // with `problem`: one line that names the path and what is wrong.
    bool Read(const std::string& path, const std::string& expectedSha256, std::string& problem);
    // The private folder for the copies; false with `problem`.
    bool MakeFolder(std::string& problem);
    // A copy for `unit`, under the image's own file name (the dialog takes an
    // image by its extension); empty with `problem`.
    std::string MakeCopy(std::size_t unit, std::string& problem);
    void RemoveCopy(const std::string& copy);

    const std::string& Sha256() const { return m_sha256; }
    std::size_t Size() const { return m_bytes.size(); }
    // "1.03" as the trailer stores it; empty when it stores none.
    const std::string& Version() const { return m_version; }

  private:
    std::string m_path;
    std::string m_bytes;
    std::string m_sha256;
    std::string m_version;
    std::string m_folder;
};
