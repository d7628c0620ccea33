/*
 * Makes folders whose names carry this process's ID and creation time, and clears away those whose
 * owner has ended. Making one first sweeps the base folder: an entry is emptied and removed only
 * if its name parses, it is a directory and no link, its owner has ended and it belongs to this
 * user. What the sweep cannot remove is left without a report, while a failure to make the new
 * folder gives an empty path and sets `problem`.
 */
#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "cli/system/private_folder.h"
#include "cli/system/private_folder_name.h"
#include "platform/win32/system_message.h"

namespace {

std::uint64_t FileTimeValue(const FILETIME& time) {
    // Widened before the shift, or the high half would be lost: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// This process as the owner of its folders: its ID and its creation time.
PrivateFolderOwner ThisProcessAsOwner() {
    FILETIME created{};
    FILETIME unused[3]{};
    GetProcessTimes(GetCurrentProcess(), &created, &unused[0], &unused[1], &unused[2]);
    return {GetCurrentProcessId(), FileTimeValue(created)};
}

// A process that cannot be looked at (another user's, say) has not ended as
// far as this one can tell.
bool OwnerHasEnded(const PrivateFolderOwner& owner) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(owner.pid));
    if (process == nullptr) {
        // OpenProcess gives this error for an ID that no process has; after any other, such as
        // access denied, the folder is kept.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD status = 0;
    FILETIME created{};
    FILETIME unused[3]{};
    // An ended process can still be opened while a handle to it is held, hence the exit code. A
    // different creation time means the ID has passed to a newer process. If neither call
    // succeeds, the owner counts as running.
    const bool ended = (GetExitCodeProcess(process, &status) && status != STILL_ACTIVE) ||
                       (GetProcessTimes(process, &created, &unused[0], &unused[1], &unused[2]) &&
                        FileTimeValue(created) != owner.start);
    CloseHandle(process);
    return ended;
}

// Whether the folder's owner is this user, or what this user's new files
// get as their owner (the Administrators group, for an administrator).
bool OwnedByThisUser(const std::string& folder) {
    // Backup semantics are what lets CreateFileA open a directory; the reparse flag opens a link
    // itself, not its target.
    const HANDLE opened = CreateFileA(
        folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR described = nullptr;
    const DWORD read = GetSecurityInfo(opened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &described);
    CloseHandle(opened);
    if (read != ERROR_SUCCESS) {
        return false;
    }
    bool ours = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            // The call without a buffer fails but tells the size needed. The SID read next points
            // into `bytes`, so it is compared before the vector goes.
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<char> bytes(size);
            if (size > 0 && GetTokenInformation(token, kind, bytes.data(), size, &size)) {
                const PSID sid = kind == TokenUser
                                     ? reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(bytes.data())->Owner;
                ours = ours || EqualSid(owner, sid);
            }
        }
        CloseHandle(token);
    }
    // `owner` points into this descriptor, so it is freed only after the comparisons.
    LocalFree(described);
    return ours;
}

// Deeper than any folder of ours goes.
constexpr int kDeepestPrivateFolder = 8;

// What is in it, then the folder. A link is removed itself, never what it
// leads to.
void RemoveAbandonedFolder(const std::string& folder, int depth) {
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            const std::string path = folder + "\\" + name;
            const DWORD kind = entry.dwFileAttributes;
            if ((kind & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                DeleteFileA(path.c_str());
            } else if ((kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                RemoveDirectoryA(path.c_str());
            } else if (name != "." && name != ".." && depth < kDeepestPrivateFolder) {
                RemoveAbandonedFolder(path, depth + 1);
            }
        } while (FindNextFileA(search, &entry));
        // Closed before the removal below, as an open search keeps a handle on the folder.
        FindClose(search);
    }
    // This removes only an empty folder: one that still holds an undeleted file or a too deep
    // subfolder stays, and so do its parents.
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

void RemoveAbandonedPrivateFolders(const std::string& base) {
    WIN32_FIND_DATAA entry{};
    // The pattern ignores case and only narrows the listing; PrivateFolderOwnerOf decides.
    const HANDLE search = FindFirstFileA((base + "\\kelvane-*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::optional<PrivateFolderOwner> owner = PrivateFolderOwnerOf(entry.cFileName);
        const DWORD kind = entry.dwFileAttributes;
        const std::string folder = base + "\\" + entry.cFileName;
        // `owner` is tested first because OwnerHasEnded dereferences it; the checks that open a
        // process or the folder come last.
        if (owner && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (kind & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && OwnerHasEnded(*owner) &&
            OwnedByThisUser(folder)) {
            RemoveAbandonedFolder(folder, 0);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
}

std::string MakePrivateFolder(const std::string& purpose, std::string& problem) {
    // The user's own temporary folder, whose access list admits only the user.
    char base[MAX_PATH + 1];
    const DWORD size = GetTempPathA(sizeof base, base);
    if (size == 0 || size > MAX_PATH) {
        problem = SystemMessageText(GetLastError());
        return "";
    }
    std::string folder(base, size);
    // GetTempPathA ends the path with a backslash, and the joins add their own. `size` is not 0
    // here, so back() is valid.
    if (folder.back() == '\\') {
        folder.pop_back();
    }
    return MakePrivateFolderIn(folder, purpose, problem);
}

std::string MakePrivateFolderIn(const std::string& base, const std::string& purpose,
                                std::string& problem) {
    RemoveAbandonedPrivateFolders(base);
    const std::string prefix = base + "\\" + PrivateFolderPrefix(purpose, ThisProcessAsOwner());
    std::random_device random;
    // The bounds are inclusive and sizeof counts the closing null: 62 letters give 63 - 2 = 61,
    // the index of the last one.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kPrivateFolderSuffixLetters - 2);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string folder = prefix;
        for (std::size_t i = 0; i < kPrivateFolderSuffixSize; ++i) {
            folder.push_back(kPrivateFolderSuffixLetters[letter(random)]);
        }
        // This fails on a name that exists, so success means the folder is new. With null
        // attributes its access list is inherited from `base`.
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            return folder;
        }
        // Only a taken name is worth another suffix.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    problem = SystemMessageText(GetLastError());
    return "";
}
