/*
 * Turns file faults and broken image rules into short clauses that callers set into their own
 * sentences. The path form reads the facts and hands them to the facts form, which checks in
 * order: could the file be read, does its trailer hold, can its blocks be counted. The first rule
 * broken is the only one reported.
 */
#include "cli/reports/image_refusal.h"

#include <cstdint>

#include "firmware/version.h"

std::string FileFaultClause(CFile::Fault fault) {
    switch (fault) {
        case CFile::notFound:
            return "there is no such file";
        case CFile::accessDenied:
            return "this user may not read it";
        case CFile::inUse:
            return "another program has it open";
        case CFile::notAFile:
            return "it is not a regular file";
        case CFile::tooLong:
            return "it is 4 GiB or longer, far too long for an image";
        // No fault shares the general wording, so a caller that has a failure but no recorded
        // cause still gets a clause.
        case CFile::noFault:
        case CFile::ioError:
            break;
    }
    return "the system reported an error while reading it";
}

std::string FileFaultAdvice(CFile::Fault fault) {
    switch (fault) {
        case CFile::notFound:
            return "; check the path";
        case CFile::accessDenied:
            return "; check the file's permissions";
        case CFile::inUse:
            return "; close it there and try again";
        case CFile::ioError:
            return "; check the disk, or copy the image elsewhere and try again";
        case CFile::notAFile:
            return "; name the image file itself";
        case CFile::noFault:
        // The clause for tooLong already says what is wrong, so no advice follows it.
        case CFile::tooLong:
            break;
    }
    return "";
}

std::optional<std::string> ImageRefusalReason(const ImageFacts& facts) {
    // A missing length counts as unread even without a fault; past this test the length can be
    // dereferenced.
    if (facts.fault != CFile::noFault || !facts.length) {
        return FileFaultClause(facts.fault);
    }
    const std::uint32_t length = *facts.length;
    switch (facts.outcome) {
        case IMG_OPEN_FAILED:
            return FileFaultClause(facts.fault);
        case IMG_NOT_IMAGE:
            // A file too short to hold a trailer gets its own reason, since it has no last bytes
            // worth naming.
            if (length < kImageTrailerSize) {
                return "it is " + std::to_string(length) + " bytes long, shorter than the " +
                       std::to_string(kImageTrailerSize) +
                       "-byte trailer (the version and \"ACFW\")";
            }
            return "its last four bytes are not \"ACFW\"";
        case IMG_BAD_VERSION:
            return "its version number is " + std::to_string(facts.storedVersion) + ", outside " +
                   std::to_string(kMinVersion) + " to " + std::to_string(kMaxVersion) + " (" +
                   VersionText(kMinVersion) + " to " + VersionText(kMaxVersion) + ")";
        case IMG_VALID:
            break;
    }
    // A valid trailer is not enough: the length must still pass.
    return ImageLengthRefusal(length);
}

std::optional<std::string> ImageLengthRefusal(std::uint64_t length) {
    // The limit is 16777215 bytes: 65535 whole blocks and 255 bytes over. One byte more makes
    // block 65536 and is refused.
    if (length <= kLongestDownloadImage) {
        return std::nullopt;
    }
    return "it has " + std::to_string(length / kImageBlockSize) + " blocks of " +
           std::to_string(kImageBlockSize) + " bytes, and a download carries at most " +
           std::to_string(kMaxDownloadBlockCount) + " (an image must be shorter than 16 MiB)";
}

std::optional<std::string> ImageRefusalReason(const std::string& path) {
    return ImageRefusalReason(ReadImageFacts(path.c_str()));
}
