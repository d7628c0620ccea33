#pragma once
// The image a download sends: a private copy of the user's file, read once as
// the download starts, before the device is woken. The download sends the
// copy and records its digest, so what goes to the device is what the history
// says, whatever happens to the user's file meanwhile. A station's unit is
// handed the station's copy instead, which it sends as it stands.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/reports/image_door.h"

class ImageSnapshot {
  public:
    ImageSnapshot() = default;
    // Removes a copy taken, and its folder.
    ~ImageSnapshot();
    ImageSnapshot(const ImageSnapshot&) = delete;
    ImageSnapshot& operator=(const ImageSnapshot&) = delete;

    // Reads `image` whole through the door and writes its bytes into a
    // private folder. A refusal when no consistent copy can be made: the
    // file is no regular one, too long, unreadable, changed while it was
    // read, or the copy could not be written.
    std::optional<ImageRefusal> Take(const std::string& image);
    // Takes `image` as a private copy made already, by a caller that keeps it
    // from change: it is read to check that its SHA-256 is `sha256`, and sent
    // as it is.
    std::optional<ImageRefusal> Adopt(const std::string& image, const std::string& sha256);

    // Whether Take made a copy of its own.
    bool Copied() const { return !m_folder.empty() && !m_path.empty(); }
    // The file to send: the copy, with the user's file name, or the file
    // adopted; empty before either succeeded.
    const std::string& Path() const { return m_path; }
    // The SHA-256 of the bytes to send.
    const std::string& Sha256() const { return m_sha256; }
    // Whether the file at `path` still holds those bytes; a file that is no
    // longer a regular one is never opened to tell.
    bool StillHeldBy(const std::string& path) const;

  private:
    std::string m_folder;
    std::string m_path;
    std::string m_sha256;
    std::uint64_t m_size = 0;
};
