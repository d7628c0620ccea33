// Feeds any file to both image checks and holds them to what the format and
// their promises say: the outcome, the version, the block count, the bytes left
// in the caller's buffer, and the state in which each outcome leaves the file.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "firmware/image_check.h"
#include "firmware/image_layout.h"
#include "firmware/version.h"
#include "framework/file.h"
#include "fuzz/fuzz_checks.h"

namespace {

// The path is made once and reused, so each input overwrites the same file.
const std::string& ScratchPath() {
    static const std::string path = ScratchFilePath("kv-image-fuzz", ".bin");
    return path;
}

bool EndsInMagic(const std::uint8_t* data, std::size_t size) {
    // The size is tested first, because a shorter input would put the start of the comparison
    // before the data.
    return size >= kImageMagic.size() &&
           std::equal(kImageMagic.begin(), kImageMagic.end(), data + size - kImageMagic.size());
}

// The file is open at offset 0: the next read gives its first bytes.
bool AtStart(CFile& file, const std::uint8_t* data, std::size_t size) {
    // Reads at most one block and moves the file position, so this has to be the last look at the
    // file. An input of 10 bytes must give exactly those 10, and an empty one must give none.
    std::array<std::uint8_t, kImageBlockSize> next{};
    const std::uint32_t got = file.Read(next.data(), kImageBlockSize);
    const std::size_t want = std::min<std::size_t>(size, kImageBlockSize);
    return got == want && std::equal(next.begin(), next.begin() + want, data);
}

// Works out the expected outcome from the input bytes alone and compares it with what the check
// made of the same bytes on disk. The file must be left open at its start whatever the outcome.
void CheckTrailer(const std::uint8_t* data, std::size_t size) {
    CFile file;
    std::uint16_t version = 0;
    const ImageCheckOutcome outcome = CheckImageTrailer(file, ScratchPath().c_str(), version);

    ImageCheckOutcome expected = IMG_NOT_IMAGE;
    std::uint16_t expectedVersion = 0;
    // An input can end in the magic and still be too short to hold a whole trailer; it then counts
    // as no image, and the version bytes are not read from before the data.
    if (size >= kImageTrailerSize && EndsInMagic(data, size)) {
        const std::uint16_t found =
            VersionFromBytes(data[size - kImageTrailerSize], data[size - kImageTrailerSize + 1]);
        expected = IsValidVersion(found) ? IMG_VALID : IMG_BAD_VERSION;
        // A version that is not valid is expected to come back as 0, not as the number found.
        expectedVersion = IsValidVersion(found) ? found : 0;
    }
    Require(outcome == expected, "trailer check outcome");
    Require(version == expectedVersion, "trailer check version");
    Require(file.m_hFile != CFile::hFileNull, "trailer check leaves the file open");
    Require(AtStart(file, data, size), "trailer check leaves the file at its start");
}

// This check looks at the magic alone, so an input with a bad version, or with nothing but the
// magic, still counts as valid here.
void CheckMagic(const std::uint8_t* data, std::size_t size) {
    CFile file;
    std::array<std::uint8_t, kImageBlockSize> buffer{};
    std::uint32_t blocks = 0;
    const ImageCheckOutcome outcome =
        CheckImageMagic(file, ScratchPath().c_str(), buffer.data(), blocks);

    const bool valid = EndsInMagic(data, size);
    Require(outcome == (valid ? IMG_VALID : IMG_NOT_IMAGE), "magic check outcome");
    Require(blocks == (valid ? ImageBlockCount(static_cast<std::uint32_t>(size)) : 0),
            "magic check block count");
    Require(file.m_hFile != CFile::hFileNull, "magic check leaves the file open");
    // The buffer started out zeroed, so a nonzero byte past the magic means the check wrote there.
    Require(std::all_of(buffer.begin() + kImageMagic.size(), buffer.end(),
                        [](std::uint8_t b) { return b == 0; }),
            "magic check touches only the first four bytes of the buffer");
    // For an input that is no image, neither the magic's place in the buffer nor the file position
    // is tested.
    if (valid) {
        Require(std::equal(kImageMagic.begin(), kImageMagic.end(), buffer.begin()),
                "magic check keeps the magic in the buffer");
        Require(AtStart(file, data, size), "magic check leaves the file at its start");
    }
}

}  // namespace

// The inner scope closes the stream, which flushes the bytes to disk before the checks open the
// file by its path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream scratch(ScratchPath(), std::ios::binary | std::ios::trunc);
        scratch.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Require(scratch.good(), "the scratch file can be written");
    }
    CheckTrailer(data, size);
    CheckMagic(data, size);
    return 0;
}
