#pragma once
// A private copy of an image file, read once as a download starts: the
// download sends the copy and records its digest, so what goes to the device
// is what the history says, whatever happens to the user's file meanwhile.

#include <string>

class ImageSnapshot {
  public:
    // Copies `image` when it is a regular file that reads whole and a valid
    // image. Otherwise the snapshot is empty and the download opens the user's
    // file itself, which then fails, or is refused, as the dialog words it.
    explicit ImageSnapshot(const std::string& image);
    // Removes the copy and its folder.
    ~ImageSnapshot();
    ImageSnapshot(const ImageSnapshot&) = delete;
    ImageSnapshot& operator=(const ImageSnapshot&) = delete;

    bool Taken() const { return !m_copy.empty(); }
    // The copy, with the user's file name; empty when none was taken.
    const std::string& Path() const { return m_copy; }
    // The SHA-256 of the bytes read; empty when none were.
    const std::string& Sha256() const { return m_sha256; }
    // Why a file that was read could not be copied; empty otherwise.
    const std::string& Problem() const { return m_problem; }

  private:
    std::string m_folder;
    std::string m_copy;
    std::string m_sha256;
    std::string m_problem;
};

// The SHA-256 of the file as it is now, in hex; empty when it cannot be read.
std::string FileSha256(const std::string& path);
