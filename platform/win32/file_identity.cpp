#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

#include "platform/file_identity.h"

namespace {

// The volume's serial number and the file's index on it name one file, through
// any path, hard link or symbolic link (CreateFile follows the link).
using Identity = std::tuple<DWORD, DWORD, DWORD>;

std::optional<Identity> IdentityOf(const std::string& path) {
    // No access asked for and every kind of sharing granted: the identity can be
    // read even while another program holds the file open without sharing.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is compared
    // rather than failing.
    const HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

bool NameTheSameFile(const std::string& first, const std::string& second) {
    const std::optional<Identity> a = IdentityOf(first);
    const std::optional<Identity> b = IdentityOf(second);
    return a && b && *a == *b;
}

// The system's names of ports are not case sensitive ("com5" opens COM5), and
// a port is never opened here to compare it: an open could take it from the
// program using it.
bool NameTheSamePort(const std::string& first, const std::string& second) {
    return std::equal(
        first.begin(), first.end(), second.begin(), second.end(),
        [](unsigned char a, unsigned char b) { return std::toupper(a) == std::toupper(b); });
}
