#pragma once
// Who else has a port open. TIOCEXCL and flock() only stop programs that open
// the port later or take the lock too; a program that already holds the port
// is found the way fuser finds it, through the descriptors under /proc.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A process that has a port open, as fuser names it.
struct PortHolder {
    pid_t pid = 0;
    std::string name;  // its command name (/proc/<pid>/comm), printable; empty when unreadable
};

// The ttys every process other than `self` had open at one look through
// <procRoot>/<pid>/fd: one look answers for any number of ports, so that a
// walk over the ports reads the descriptors of every process once, not once
// an open. The process holding the master of a pty is the far end of the
// line, not another user of it, even when it holds the slave too (an
// emulator does, so that settings made there persist). Processes whose
// descriptors this user may not see are not found.
class PortHolders {
  public:
    static PortHolders Look(const std::filesystem::path& procRoot, pid_t self);

    // The first process of the look that has the tty `port` open.
    std::optional<PortHolder> HolderOf(dev_t port) const;

  private:
    struct Process {
        pid_t pid = 0;
        std::vector<dev_t> devices;    // character devices it has open
        std::vector<long> ptyMasters;  // pty indexes whose master it has open
    };

    std::filesystem::path m_procRoot;
    std::vector<Process> m_processes;
};

// Whether a process other than `self` has the tty with device number `port`
// open, from a look of its own.
bool PortUsedByAnotherProcess(const std::filesystem::path& procRoot, dev_t port, pid_t self);

// The first process other than `self` that has the tty `port` open, from a look of its own.
std::optional<PortHolder> ProcessHoldingPort(const std::filesystem::path& procRoot, dev_t port,
                                             pid_t self);
