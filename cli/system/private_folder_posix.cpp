#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "cli/system/private_folder.h"
#include "cli/system/private_folder_name.h"

namespace {

// What /proc says of a process.
struct ProcessFacts {
    bool exists = false;
    bool ended = false;       // it has ended but was not yet awaited (a zombie)
    std::uint64_t start = 0;  // clock ticks since boot, field 22 of /proc/PID/stat
};

// Nullopt when /proc cannot tell (there is none, say).
std::optional<ProcessFacts> FactsOf(std::uint64_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return errno == ENOENT ? std::optional(ProcessFacts{}) : std::nullopt;
    }
    char text[1024];
    const ssize_t size = read(file, text, sizeof text - 1);
    const int error = errno;
    close(file);
    if (size <= 0) {
        // The process ended while it was read.
        return size < 0 && error == ESRCH ? std::optional(ProcessFacts{}) : std::nullopt;
    }
    const std::string line(text, static_cast<std::size_t>(size));
    // The program's name, in parentheses, may hold spaces and parentheses.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state;
    fields >> state;
    std::string skipped;
    for (int field = 4; field < 22; ++field) {
        fields >> skipped;
    }
    ProcessFacts facts;
    facts.exists = true;
    facts.ended = state == "Z" || state == "X";
    if (!(fields >> facts.start)) {
        return std::nullopt;
    }
    return facts;
}

bool OwnerHasEnded(const PrivateFolderOwner& owner) {
    const std::optional<ProcessFacts> facts = FactsOf(owner.pid);
    return facts && (!facts->exists || facts->ended || facts->start != owner.start);
}

// This process as the owner of its folders; nullopt without /proc.
std::optional<PrivateFolderOwner> ThisProcessAsOwner() {
    const auto pid = static_cast<std::uint64_t>(getpid());
    const std::optional<ProcessFacts> facts = FactsOf(pid);
    if (!facts || !facts->exists) {
        return std::nullopt;
    }
    return PrivateFolderOwner{pid, facts->start};
}

// Deeper than any folder of ours goes.
constexpr int kDeepestPrivateFolder = 8;

// Empties the folder `name` in `base` and removes it, through descriptors, so
// that no name is looked up twice: the folder found is the folder emptied,
// and a link is removed itself, never followed. Only this user's folders.
void RemoveAbandonedFolder(int base, const char* name, int depth) {
    const int folder = openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    struct stat facts {};
    if (fstat(folder, &facts) != 0 || facts.st_uid != geteuid()) {
        close(folder);
        return;
    }
    DIR* entries = fdopendir(folder);
    if (entries == nullptr) {
        close(folder);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") {
            continue;
        }
        if (unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR &&
            depth < kDeepestPrivateFolder) {
            RemoveAbandonedFolder(folder, entry->d_name, depth + 1);
        }
    }
    closedir(entries);
    unlinkat(base, name, AT_REMOVEDIR);
}

std::string SystemTemporaryFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : base.string();
}

}  // namespace

void RemoveAbandonedPrivateFolders(const std::string& base) {
    // Without /proc no owner can be told to have ended.
    if (!ThisProcessAsOwner()) {
        return;
    }
    const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    DIR* entries = fdopendir(dup(folder));
    if (entries == nullptr) {
        close(folder);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::optional<PrivateFolderOwner> owner = PrivateFolderOwnerOf(entry->d_name);
        struct stat facts {};
        if (owner && fstatat(folder, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(facts.st_mode) && facts.st_uid == geteuid() && OwnerHasEnded(*owner)) {
            RemoveAbandonedFolder(folder, entry->d_name, 0);
        }
    }
    closedir(entries);
    close(folder);
}

std::string MakePrivateFolder(const std::string& purpose, std::string& problem) {
    return MakePrivateFolderIn(SystemTemporaryFolder(), purpose, problem);
}

std::string MakePrivateFolderIn(const std::string& base, const std::string& purpose,
                                std::string& problem) {
    RemoveAbandonedPrivateFolders(base);
    const PrivateFolderOwner owner =
        ThisProcessAsOwner().value_or(PrivateFolderOwner{static_cast<std::uint64_t>(getpid()), 0});
    std::string pattern =
        (std::filesystem::path(base) / (PrivateFolderPrefix(purpose, owner) + "XXXXXX")).string();
    // mkdtemp makes it 0700, atomically.
    if (mkdtemp(pattern.data()) == nullptr) {
        problem = std::generic_category().message(errno);
        return "";
    }
    return pattern;
}
