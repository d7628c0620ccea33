/*
 * Fills a snapshot in one of two ways, both starting with a whole read that yields the bytes and
 * their digest or a refusal. Take writes those bytes into a private folder of its own, while Adopt
 * only compares the digest and points at the caller's file. Path, digest and size are set last,
 * once nothing can fail, and StillHeldBy later compares a file against the recorded size and
 * digest. A non-empty m_folder marks what the destructor has to delete.
 */
#include "cli/commands/image_snapshot.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/reports/image_refusal.h"
#include "cli/system/private_folder.h"
#include "cli/system/whole_file.h"
#include "firmware/sha256.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

namespace {

constexpr const char* kAgain = "the download";

ImageRefusal NoCopy(const std::string& image, const std::string& why, const std::string& advice) {
    return {FailedStep::imageUnreadable, "cannot make a private copy of the image '" +
                                             PrintableText(image) + "': " + why + "; " + advice};
}

}  // namespace

std::optional<ImageRefusal> ImageSnapshot::Take(const std::string& image) {
    ImageBytes read;
    if (std::optional<ImageRefusal> refusal = ReadImage(image, kAgain, read)) {
        return refusal;
    }
    std::string problem;
    // The folder is recorded before anything is written into it, so the destructor also removes it
    // when the write below fails.
    m_folder = MakePrivateFolder("download", problem);
    if (m_folder.empty()) {
        return NoCopy(image, problem, "check the temporary folder (TMPDIR)");
    }
    // The dialog takes an image by its name's extension: the copy keeps the name.
    const std::filesystem::path copy = PathOfText(m_folder) / PathOfText(image).filename();
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(read.bytes.data(), static_cast<std::streamsize>(read.bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show only now; the stream is
    // therefore tested after the close.
    out.close();
    if (!out) {
        return NoCopy(image, "cannot write '" + PrintableText(TextOfPath(copy)) + "'",
                      "check that the temporary folder (TMPDIR) has room");
    }
    m_path = TextOfPath(copy);
    m_sha256 = read.sha256;
    m_size = read.bytes.size();
    return std::nullopt;
}

std::optional<ImageRefusal> ImageSnapshot::Adopt(const std::string& image,
                                                 const std::string& sha256) {
    ImageBytes read;
    if (std::optional<ImageRefusal> refusal = ReadImage(image, kAgain, read)) {
        return refusal;
    }
    // The expected digest is lowercased first, so one given in capitals still matches.
    if (read.sha256 != LowercaseHex(sha256)) {
        return ImageRefusal{FailedStep::notAnImage,
                            "the image '" + PrintableText(image) + "' has the SHA-256 " +
                                read.sha256 + ", not " + LowercaseHex(sha256) +
                                ": it is another file than the one expected; name the right "
                                "file, or the right --private-copy"};
    }
    // m_folder stays empty here, which keeps the destructor away from the caller's file.
    m_path = image;
    m_sha256 = read.sha256;
    m_size = read.bytes.size();
    return std::nullopt;
}

bool ImageSnapshot::StillHeldBy(const std::string& path) const {
    const FileLook look = LookAtFile(path);
    // A different size settles the answer without reading and hashing the file.
    if (look.fault != CFile::noFault || look.size != m_size) {
        return false;
    }
    const WholeFile file = ReadWholeFile(path, m_size);
    return file.end == WholeFile::End::read &&
           Sha256Hex(file.bytes.data(), file.bytes.size()) == m_sha256;
}

ImageSnapshot::~ImageSnapshot() {
    if (!m_folder.empty()) {
        std::error_code error;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::filesystem::remove_all(PathOfText(m_folder), error);
    }
}
