#pragma once
// Whether standard error is a terminal (a bar redrawn in place is fit for it,
// a log file wants plain lines).

bool StandardErrorIsTerminal();
