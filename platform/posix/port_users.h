#pragma once
// Who else has a port open. TIOCEXCL and flock() only stop programs that open
// the port later or take the lock too; a program that already holds the port
// is found the way fuser finds it, through the descriptors under /proc.

#include <sys/types.h>

#include <filesystem>

// Whether a process other than `self` has the tty with device number `port`
// open, looking at <procRoot>/<pid>/fd. The process holding the master of a
// pty is the far end of the line, not another user of it, even when it holds
// the slave too (an emulator does, so that settings made there persist).
// Processes whose descriptors this user may not see are not found.
bool PortUsedByAnotherProcess(const std::filesystem::path& procRoot, dev_t port, pid_t self);
