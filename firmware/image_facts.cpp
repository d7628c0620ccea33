/*
 * Runs the trailer check on a file and gathers its outcome, length, stored version and fault into
 * one result, closing the file on the way.
 */
#include "firmware/image_facts.h"

#include <array>

#include "firmware/image_layout.h"
#include "firmware/version.h"

namespace {

// The trailer's version bytes; the check read them, but keeps only a valid version.
std::uint16_t StoredVersion(CFile& file) {
    std::array<std::uint8_t, 2> bytes{};
    // Reached only after IMG_BAD_VERSION, so the file has at least 6 bytes.
    file.Seek(-static_cast<std::int32_t>(kImageTrailerSize), CFile::end);
    file.Read(bytes.data(), bytes.size());
    return VersionFromBytes(bytes[0], bytes[1]);
}

}  // namespace

ImageFacts ReadImageFacts(const char* path) {
    ImageFacts facts;
    CFile file;
    std::uint16_t version = 0;
    facts.outcome = CheckImageTrailer(file, path, version);
    if (facts.outcome != IMG_OPEN_FAILED) {
        const std::uint32_t length = file.GetLength();
        facts.storedVersion = facts.outcome == IMG_BAD_VERSION ? StoredVersion(file) : version;
        file.Close();
        // Tested after the reread and the close, so length stays empty if a fault stands by then.
        if (file.GetFault() == CFile::noFault) {
            facts.length = length;
        }
    }
    facts.fault = file.GetFault();
    return facts;
}
