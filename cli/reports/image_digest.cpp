/*
 * Compares an image's computed SHA-256 with the one the user gave, and words the mismatch. Only
 * the given hash is put in lowercase; the computed one must arrive that way, or equal hashes would
 * differ.
 */
#include "cli/reports/image_digest.h"

#include "firmware/sha256.h"
#include "platform/printable_text.h"

std::optional<std::string> ImageDigestProblem(const std::string& path, const std::string& actual,
                                              const std::string& expected,
                                              const std::string& option) {
    const std::string wanted = LowercaseHex(expected);
    if (actual == wanted) {
        return std::nullopt;
    }
    return "the image '" + PrintableText(path) + "' has the SHA-256 " + actual + ", not " + wanted +
           ": it is another file than the one expected; name the right file, or the right " +
           option;
}
