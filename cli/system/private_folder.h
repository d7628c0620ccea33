#pragma once
// A temporary folder of this program's own, for copies of a user's file.

#include <string>

// A new folder only this user may enter, in the system's temporary folder,
// named "kelvane-<purpose>-" and something unique; empty, with `problem` set,
// when it cannot be made.
std::string MakePrivateFolder(const std::string& purpose, std::string& problem);
