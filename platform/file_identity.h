#pragma once
// Whether two paths name the same file, by the file's identity rather than its
// spelling: "./fw.bin" and "fw.bin", a hard link and a symbolic link all name
// one file. Before a file is truncated for writing, this tells whether it is
// also one that is about to be read. One backend per platform
// (posix/file_identity.cpp, win32/file_identity.cpp).

#include <string>

// True when both paths name one existing file. A path that names nothing is
// no file yet, so it is never the same as another.
bool NameTheSameFile(const std::string& first, const std::string& second);
