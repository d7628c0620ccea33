#pragma once
// The parser's help, wrapped to fit a terminal: it writes each option's
// description on one line, whatever its length.

#include <cstddef>
#include <string>

// Every line longer than `columns` is broken between words. A line's
// continuations start under its description (the text after the first run of
// two or more spaces, as "  --json      print ..." lays it out), or else
// under the line's first word (prose).
std::string WrapHelp(const std::string& help, std::size_t columns);
