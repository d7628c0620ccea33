#pragma once
// The framework's string type. The dialog only copies, compares and measures
// its path, and it hands the bytes to the system as they are (the ANSI code
// page), which std::string does as well: CString is an alias of it.

#include <string>

using CString = std::string;
