#pragma once
// Standard error as a terminal: whether it is one (a bar redrawn in place is fit
// for it, a log file wants plain lines), and how wide it is now.

bool StandardErrorIsTerminal();

// The terminal's width in columns; 0 when it cannot be told (not a terminal).
int StandardErrorColumns();

// The same for standard output, where tables go: 0 when it is a pipe or a file,
// which then get every row whole.
int StandardOutputColumns();
