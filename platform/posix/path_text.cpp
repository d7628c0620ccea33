/*
 * Converts between text and paths byte for byte, without re-encoding.
 */
#include "platform/path_text.h"

std::filesystem::path PathOfText(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string TextOfPath(const std::filesystem::path& path) {
    return path.native();
}
