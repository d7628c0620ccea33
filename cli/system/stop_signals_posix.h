#pragma once
// The signals that stop a command as Ctrl-C does: SIGTERM (kill, a service
// manager), SIGHUP (the terminal or the ssh session went away), SIGQUIT
// (Ctrl-\\).

#include <signal.h>

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
