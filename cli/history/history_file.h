#pragma once
// The system's side of the history file: appending a line in one write, where
// the file lives, the computer's name and the time.

#include <ctime>
#include <string>

// Writes `line` at the file's end with one call of an append-mode handle,
// creating the file. A last line cut short (a full disk, a crash) gets its
// line end first, in the same call, so that `line` is a record of its own;
// this program's writers take turns on a lock for that look at the file's end.
// Empty on success, otherwise the system's reason.
std::string AppendWholeLine(const std::string& path, const std::string& line);

// The calendar time in UTC of a moment.
std::tm UtcTime(std::time_t seconds);
// The calendar time of a moment where this computer is.
std::tm LocalTime(std::time_t seconds);
