#pragma once
// Text fitted to a terminal's width: a table's row or a live line must not
// wrap, or the table no longer reads as one and a redrawn view loses its
// place. Widths are display columns, not bytes: an East Asian wide character
// takes two, a combining mark none.

#include <cstddef>
#include <string>
#include <string_view>

// The columns `text` takes on a terminal. A byte that begins no well-formed
// UTF-8 character counts as one column (it prints as one replacement).
std::size_t DisplayColumns(std::string_view text);

// `text` whole when it fits in `columns`, or when `columns` is 0 (the width is
// unknown: a pipe or a file); else as much of it as fits, cut at a character
// boundary, ending with "..." within the columns.
std::string FitToColumns(const std::string& text, int columns);

// The columns a line may fill on a terminal `columns` wide: a line that fills
// the last column wraps at once on some consoles (Windows'), and the line end
// after it then leaves an empty line, so that column stays free. 0 stays 0.
int UsableColumns(int columns);
