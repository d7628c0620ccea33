#pragma once
// Log texts put together by appending: GCC 12 misreads a sum that starts with
// a string literal (literal + std::string) as an overlapping copy.

#include <string>

template <typename... Parts>
std::string Join(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

inline std::string Quoted(const std::string& text) {
    return Join("'", text, "'");
}
