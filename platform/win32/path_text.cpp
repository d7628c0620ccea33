/*
 * Converts between text in the system's ANSI code page and the UTF-16 of Windows paths. Each way
 * calls the API twice, first for the length and then to fill a buffer of that size.
 */
#include "platform/path_text.h"

#include <windows.h>

std::filesystem::path PathOfText(std::string_view text) {
    const int size = static_cast<int>(text.size());
    // With an explicit size the length counts no NUL, and empty text gives 0 and so an empty path.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return std::filesystem::path(wide);
}

std::string TextOfPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}
