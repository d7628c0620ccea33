/*
 * Takes one image through its checks into memory, then writes those bytes to a separate file for
 * each unit that asks. Read and MakeFolder must both succeed before MakeCopy, which needs the
 * bytes, the file name and the folder. RemoveCopy undoes one MakeCopy, and the destructor clears
 * whatever copies remain.
 */
#include "station/station_image.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "cli/reports/image_digest.h"
#include "cli/reports/image_door.h"
#include "cli/reports/image_refusal.h"
#include "cli/system/private_folder.h"
#include "firmware/image_facts.h"
#include "firmware/version.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

StationImage::~StationImage() {
    // An empty path means no folder was made. The error code overload keeps a failed removal from
    // throwing out of the destructor.
    if (!m_folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(PathOfText(m_folder), error);
    }
}

bool StationImage::Read(const std::string& path, const std::string& expectedSha256,
                        std::string& problem) {
    m_path = path;
    // A download's door first: the file is opened only when it is a regular
    // one, and read only when a download could count its blocks.
    if (const std::optional<ImageRefusal> refusal = LookAtImage(path)) {
        problem = refusal->message;
        return false;
    }
    const ImageFacts facts = ReadImageFacts(path.c_str());
    if (facts.fault != CFile::noFault) {
        problem = "cannot read the image '" + PrintableText(path) +
                  "': " + FileFaultClause(facts.fault) + FileFaultAdvice(facts.fault);
        return false;
    }
    if (const std::optional<std::string> refusal = ImageRefusalReason(facts)) {
        problem = "a download refuses '" + PrintableText(path) + "': " + *refusal +
                  "; choose another file";
        return false;
    }
    ImageBytes image;
    if (const std::optional<ImageRefusal> refusal = ReadImage(path, "the station", image)) {
        problem = refusal->message;
        return false;
    }
    m_version = IsValidVersion(facts.storedVersion) ? VersionText(facts.storedVersion) : "";
    m_bytes = std::move(image.bytes);
    m_sha256 = image.sha256;
    // The members are already set here, so after a mismatch the object still holds the image; only
    // the returned false tells that it was refused.
    if (!expectedSha256.empty()) {
        if (std::optional<std::string> mismatch =
                ImageDigestProblem(path, m_sha256, expectedSha256, "--sha256")) {
            problem = *mismatch;
            return false;
        }
    }
    return true;
}

bool StationImage::MakeFolder(std::string& problem) {
    std::string reason;
    m_folder = MakePrivateFolder("station", reason);
    if (m_folder.empty()) {
        problem = "cannot make a private temporary folder for the image's copies: " + reason +
                  "; check the temporary folder (TMPDIR)";
        return false;
    }
    return true;
}

std::string StationImage::MakeCopy(std::size_t unit, std::string& problem) {
    // Unit 0 gets "unit-1". A folder for each unit lets all copies keep the same file name without
    // overwriting one another.
    const std::filesystem::path folder =
        PathOfText(m_folder) / ("unit-" + std::to_string(unit + 1));
    const std::filesystem::path copy = folder / PathOfText(m_path).filename();
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
    // Closing flushes the last buffered bytes, so a full disk shows in the stream before the test
    // below; otherwise a short copy could pass as whole.
    out.close();
    if (error || !out) {
        RemoveCopy(TextOfPath(copy));
        problem = "cannot write the image's copy in '" + m_folder +
                  "'; check that the temporary folder has room";
        return "";
    }
    return TextOfPath(copy);
}

// Deletes the folder around the copy with everything in it, so pass only a path MakeCopy made. A
// failure here is ignored, as the destructor removes the whole private folder later.
void StationImage::RemoveCopy(const std::string& copy) {
    std::error_code error;
    std::filesystem::remove_all(PathOfText(copy).parent_path(), error);
}
