#pragma once
// A file's whole content as bytes in a string; empty when it cannot be read.

#include <fstream>
#include <iterator>
#include <string>

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
