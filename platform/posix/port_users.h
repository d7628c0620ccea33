#pragma once
// Who else has a port open. TIOCEXCL and flock() only stop programs that open
// the port later or take the lock too; a program that already holds the port
// is found the way fuser finds it, through the descriptors under /proc.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// Whether a process other than `self` has the tty with device number `port`
// open, looking at <procRoot>/<pid>/fd. The process holding the master of a
// pty is the far end of the line, not another user of it, even when it holds
// the slave too (an emulator does, so that settings made there persist).
// Processes whose descriptors this user may not see are not found.
bool PortUsedByAnotherProcess(const std::filesystem::path& procRoot, dev_t port, pid_t self);

// A process that has a port open, as fuser names it.
struct PortHolder {
    pid_t pid = 0;
    std::string name;  // its command name (/proc/<pid>/comm), printable; empty when unreadable
};

// The first process other than `self` that has the tty `port` open, by the
// same rules as PortUsedByAnotherProcess.
std::optional<PortHolder> ProcessHoldingPort(const std::filesystem::path& procRoot, dev_t port,
                                             pid_t self);
