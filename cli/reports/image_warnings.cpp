/*
 * Words a warning about payload that a download would leave behind. UnsentPayloadBytes does the
 * counting, and a count of zero gives an empty list, so a caller can print whatever comes back
 * without a test of its own.
 */
#include "cli/reports/image_warnings.h"

#include "firmware/image_layout.h"
#include "platform/printable_text.h"

std::vector<std::string> ImageDownloadWarnings(const std::string& path, std::uint32_t length) {
    std::vector<std::string> warnings;
    const std::uint32_t unsent = UnsentPayloadBytes(length);
    if (unsent > 0) {
        warnings.push_back("the last " + std::to_string(unsent) + " payload bytes of '" +
                           PrintableText(path) + "' lie after its last whole " +
                           std::to_string(kImageBlockSize) +
                           "-byte block, and a download never sends them; rebuild the image so "
                           "that its length is a multiple of " +
                           std::to_string(kImageBlockSize));
    }
    return warnings;
}
