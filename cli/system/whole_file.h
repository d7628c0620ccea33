#pragma once
// A file read whole in one go, for a command that must send or hash exactly
// one moment's bytes of it.

#include <string>

// The whole file, or false when it is not a regular file (a folder, a FIFO or
// a device is never opened, so nothing can stall on it) or does not read to
// its end as it was when the read began.
bool ReadWholeFile(const std::string& path, std::string& bytes);
