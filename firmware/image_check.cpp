/*
 * Opens a firmware image and judges it by its last bytes, either the whole trailer or the magic
 * alone. Seeks and reads are not tested one by one: the file's fault is looked at after a group of
 * them, and a system error found there closes the file. The output argument is zeroed first and
 * set only just before IMG_VALID is returned.
 */
#include "firmware/image_check.h"

#include <algorithm>
#include <array>

#include "firmware/image_layout.h"
#include "firmware/version.h"

namespace {

// Signed copies, because the seeks back from the end negate them; negating the unsigned sizes
// would wrap to a huge number.
constexpr std::int32_t kMagicSize = kImageMagic.size();
constexpr std::int32_t kTrailerSize = kImageTrailerSize;

bool OpenImage(CFile& file, const char* path) {
    return file.Open(path, CFile::modeRead | CFile::typeBinary);
}

// Other faults do not count here, so they fall through to the length and magic tests.
bool SystemFailed(const CFile& file) {
    return file.GetFault() == CFile::ioError;
}

// After a failed seek or read the position is unknown, so the file cannot be left
// open where the outcome says; closed is the one state the caller can rely on.
ImageCheckOutcome Abandon(CFile& file) {
    file.Close();
    return IMG_OPEN_FAILED;
}

bool IsMagic(const std::uint8_t* bytes) {
    return std::equal(kImageMagic.begin(), kImageMagic.end(), bytes);
}

}  // namespace

const char* ImageCheckOutcomeName(ImageCheckOutcome outcome) {
    switch (outcome) {
        case IMG_VALID:
            return "IMG_VALID";
        case IMG_OPEN_FAILED:
            return "IMG_OPEN_FAILED";
        case IMG_NOT_IMAGE:
            return "IMG_NOT_IMAGE";
        case IMG_BAD_VERSION:
            return "IMG_BAD_VERSION";
    }
    return "?";
}

ImageCheckOutcome CheckImageTrailer(CFile& file, const char* path, std::uint16_t& version) {
    version = 0;
    if (!OpenImage(file, path)) {
        return IMG_OPEN_FAILED;
    }
    // A file of 4 GiB or more has length 0 here, too short like any other.
    const std::uint32_t length = file.GetLength();
    if (SystemFailed(file)) {
        return Abandon(file);
    }
    // Must come before the seek: 6 bytes back from the end of a 5-byte file would lie before its
    // start.
    if (length < kImageTrailerSize) {
        return IMG_NOT_IMAGE;
    }
    std::array<std::uint8_t, kImageTrailerSize> trailer{};
    file.Seek(-kTrailerSize, CFile::end);
    file.Read(trailer.data(), kImageTrailerSize);
    // Rewinding before the magic and version tests leaves the file at offset 0 when they fail too.
    file.Seek(0, CFile::begin);
    if (SystemFailed(file)) {
        return Abandon(file);
    }
    if (!IsMagic(&trailer[kImageTrailerSize - kImageMagic.size()])) {
        return IMG_NOT_IMAGE;
    }
    // Bytes 0x66 and 0x00 give 102, which is version 1.02.
    const std::uint16_t found = VersionFromBytes(trailer[0], trailer[1]);
    if (!IsValidVersion(found)) {
        return IMG_BAD_VERSION;
    }
    version = found;
    return IMG_VALID;
}

ImageCheckOutcome CheckImageMagic(CFile& file, const char* path, std::uint8_t* buffer,
                                  std::uint32_t& blockCount) {
    blockCount = 0;
    if (!OpenImage(file, path)) {
        return IMG_OPEN_FAILED;
    }
    const std::uint32_t length = file.GetLength();
    if (SystemFailed(file)) {
        return Abandon(file);
    }
    if (length < kImageMagic.size()) {
        return IMG_NOT_IMAGE;
    }
    file.Seek(-kMagicSize, CFile::end);
    file.Read(buffer, kImageMagic.size());
    if (SystemFailed(file)) {
        return Abandon(file);
    }
    if (!IsMagic(buffer)) {
        return IMG_NOT_IMAGE;
    }
    file.Seek(0, CFile::begin);
    if (SystemFailed(file)) {
        return Abandon(file);
    }
    // A length of 1000 gives 3 blocks; the last 232 bytes are not counted.
    blockCount = ImageBlockCount(length);
    return IMG_VALID;
}
