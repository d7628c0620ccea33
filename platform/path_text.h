#pragma once
// std::filesystem::path to and from the program's text. On Windows that text
// is in the process's code page (UTF-8 for kelvane-cli.exe and Kelvane.exe,
// from their manifests), but a path made from a plain std::string reads it as
// Latin-1 under libstdc++, and .string() writes UTF-8: a path with other
// characters than ASCII would name another file, or come back in other
// bytes. These convert through the process's code page there, and keep the
// bytes as they are on POSIX. Neither throws.

#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path PathOfText(std::string_view text);
std::string TextOfPath(const std::filesystem::path& path);
