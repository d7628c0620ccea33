#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "cli/history/history.h"
#include "cli/history/history_file.h"
#include "platform/win32/system_message.h"

namespace {

// Whether the file is empty or ends in a line end; true when it cannot be read.
bool EndsAtALineEnd(HANDLE file) {
    LARGE_INTEGER size{};
    char last = '\n';
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        const LONGLONG offset = size.QuadPart - 1;
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(file, &last, 1, &read, &at) || read != 1) {
            last = '\n';
        }
    }
    return last == '\n';
}

HANDLE OpenForAppending(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as
// O_APPEND does. Not every file system (nor wine) makes such writes atomic,
// so writers also take turns on a lock of one byte far past any real end,
// which leaves readers alone. LockFileEx takes a lock only through a handle
// with read or write access, and FILE_APPEND_DATA is neither: the handle also
// gets FILE_READ_DATA, which also reads the last byte. (Wine takes the lock
// either way, so no test there can tell.) A file that may be appended to but
// not read is appended to without the lock.
std::string AppendWholeLine(const std::string& path, const std::string& line) {
    HANDLE file = OpenForAppending(path, FILE_APPEND_DATA | FILE_READ_DATA);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = OpenForAppending(path, FILE_APPEND_DATA);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return SystemMessageText(GetLastError());
    }
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFE;
    turn.OffsetHigh = 0x7FFFFFFF;
    const BOOL locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
    const std::string record = EndsAtALineEnd(file) ? line : "\n" + line;
    // An offset of all ones says "at the end of the file" to any handle.
    OVERLAPPED atTheEnd{};
    atTheEnd.Offset = 0xFFFFFFFF;
    atTheEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, &atTheEnd);
    const DWORD error = GetLastError();
    if (locked) {
        UnlockFileEx(file, 0, 1, 0, &turn);
    }
    CloseHandle(file);
    if (!ok) {
        return SystemMessageText(error);
    }
    return written == record.size() ? "" : "the disk is full";
}

std::string DefaultHistoryPath() {
    const char* data = std::getenv("LOCALAPPDATA");
    if (data == nullptr || data[0] == '\0') {
        return "";
    }
    return std::string(data) + "\\Kelvane\\history.jsonl";
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}
