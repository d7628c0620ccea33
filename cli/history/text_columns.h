#pragma once
// Text measured and cut in the columns a terminal shows it in, for the
// history's table: an East Asian wide character takes two columns, a
// combining mark none, and a cut never splits a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>

// The columns `text` takes on a terminal. A byte that begins no well-formed
// UTF-8 character counts as one column.
std::size_t TextColumns(std::string_view text);

// `text` whole when it fits in `columns`; else as much of it as fits with
// "..." after it, within the columns.
std::string CutToColumns(const std::string& text, std::size_t columns);
