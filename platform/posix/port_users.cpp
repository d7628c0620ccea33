#include "platform/posix/port_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/printable_text.h"

namespace fs = std::filesystem;

namespace {

// /dev/ptmx and every /dev/pts/ptmx: opening one yields the master of a new pty.
const dev_t kPtyMultiplexer = makedev(TTYAUX_MAJOR, 2);

constexpr long kNotAPty = -1;

// K for the slave side of pts/K, else kNotAPty.
long PtyIndex(dev_t port) {
    return major(port) == UNIX98_PTY_SLAVE_MAJOR ? static_cast<long>(minor(port)) : kNotAPty;
}

// The pty index a master descriptor's fdinfo names ("tty-index:\t3").
long MasterIndex(const fs::path& fdinfo) {
    static constexpr char kKey[] = "tty-index:";
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, sizeof kKey - 1, kKey) == 0) {
            return std::strtol(line.c_str() + sizeof kKey - 1, nullptr, 10);
        }
    }
    return kNotAPty;
}

bool IsProcessId(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Whether <procRoot>/<pid>/fd reports its process's number of descriptors as
// its size (Linux 6.2 on), told by this process's own, which is never empty:
// then a process with none (every kernel thread) is passed over unread.
bool FdDirectorySizeCounts(int procRoot) {
    struct stat own {};
    return fstatat(procRoot, "self/fd", &own, 0) == 0 && own.st_size > 0;
}

// The character devices a process has open, and the pty masters among them.
template <typename Process>
bool ReadDescriptors(int procRoot, const fs::path& processPath, const std::string& pid,
                     bool sizeCounts, Process& found) {
    const std::string fdPath = pid + "/fd";
    if (sizeCounts) {
        struct stat fdDirectory {};
        if (fstatat(procRoot, fdPath.c_str(), &fdDirectory, 0) != 0 || fdDirectory.st_size == 0) {
            return false;
        }
    }
    const int fdDirectoryFd =
        openat(procRoot, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fdDirectoryFd < 0) {
        return false;
    }
    DIR* descriptors = fdopendir(fdDirectoryFd);
    if (descriptors == nullptr) {
        close(fdDirectoryFd);
        return false;
    }
    // Descriptors come and go while the directory is read: one that went is passed over.
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        struct stat target {};
        if (fstatat(fdDirectoryFd, entry->d_name, &target, 0) != 0) {
            if (errno == EACCES || errno == EPERM) {
                break;  // none of this process's descriptors may be seen
            }
            continue;
        }
        if (!S_ISCHR(target.st_mode)) {
            continue;
        }
        if (target.st_rdev == kPtyMultiplexer) {
            const long index = MasterIndex(processPath / "fdinfo" / entry->d_name);
            if (index != kNotAPty) {
                found.ptyMasters.push_back(index);
            }
        } else {
            found.devices.push_back(target.st_rdev);
        }
    }
    closedir(descriptors);
    return !found.devices.empty();
}

template <typename Value>
bool Contains(const std::vector<Value>& values, Value value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

PortHolders PortHolders::Look(const fs::path& procRoot, pid_t self) {
    PortHolders look;
    look.m_procRoot = procRoot;
    const std::string selfName = std::to_string(self);
    DIR* processes = opendir(procRoot.c_str());
    if (processes == nullptr) {
        return look;
    }
    const int root = dirfd(processes);
    const bool sizeCounts = FdDirectorySizeCounts(root);
    while (const dirent* entry = readdir(processes)) {
        const std::string name = entry->d_name;
        if (!IsProcessId(name) || name == selfName) {
            continue;
        }
        Process process;
        process.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        if (ReadDescriptors(root, procRoot / name, name, sizeCounts, process)) {
            look.m_processes.push_back(std::move(process));
        }
    }
    closedir(processes);
    return look;
}

std::optional<PortHolder> PortHolders::HolderOf(dev_t port) const {
    const long ptyIndex = PtyIndex(port);
    for (const Process& process : m_processes) {
        if (!Contains(process.devices, port) ||
            (ptyIndex != kNotAPty && Contains(process.ptyMasters, ptyIndex))) {
            continue;
        }
        PortHolder holder;
        holder.pid = process.pid;
        // Read when asked, as only a holder is named. Any user may give a
        // process any name, escape sequences included.
        std::ifstream comm(m_procRoot / std::to_string(process.pid) / "comm");
        std::getline(comm, holder.name);
        holder.name = PrintableText(holder.name);
        return holder;
    }
    return std::nullopt;
}

std::optional<PortHolder> ProcessHoldingPort(const fs::path& procRoot, dev_t port, pid_t self) {
    return PortHolders::Look(procRoot, self).HolderOf(port);
}

bool PortUsedByAnotherProcess(const fs::path& procRoot, dev_t port, pid_t self) {
    return ProcessHoldingPort(procRoot, port, self).has_value();
}
