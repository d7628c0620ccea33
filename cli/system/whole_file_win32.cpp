#include <windows.h>

#include <algorithm>

#include "cli/system/whole_file.h"

namespace {

std::uint64_t Join(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::int64_t Time(const FILETIME& time) {
    return static_cast<std::int64_t>(Join(time.dwHighDateTime, time.dwLowDateTime));
}

// The times a look by name sees as well: another file put in the place of the
// one looked at was made at another time.
std::array<std::int64_t, 6> Stamp(const FILETIME& written, const FILETIME& created) {
    return {Time(written), Time(created), 0, 0, 0, 0};
}

FileLook LookAtOpenFile(HANDLE handle) {
    FileLook look;
    // A device name ("NUL", "COM1") or a pipe opens too, but is no file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        look.fault = CFile::notAFile;
    } else if (!::GetFileInformationByHandle(handle, &info)) {
        look.fault = CFile::ioError;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        look.fault = CFile::notAFile;
    } else {
        look.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
        look.stamp = Stamp(info.ftLastWriteTime, info.ftCreationTime);
    }
    return look;
}

// A device's name ("NUL", "COM1", "\\.\pipe\x"): the system's full form of
// it is in the device namespace, so it can be told without opening it.
bool NamesADevice(const std::string& path) {
    char full[MAX_PATH + 1];
    const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length <= MAX_PATH && std::string(full, length).rfind("\\\\.\\", 0) == 0;
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

}  // namespace

FileLook LookAtFile(const std::string& path) {
    FileLook look;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (NamesADevice(path)) {
        look.fault = CFile::notAFile;
    } else if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        look.fault = CFile::FaultOfSystemError(::GetLastError());
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        look.fault = CFile::notAFile;
    } else {
        look.size = Join(data.nFileSizeHigh, data.nFileSizeLow);
        look.stamp = Stamp(data.ftLastWriteTime, data.ftCreationTime);
    }
    return look;
}

WholeFile ReadWholeFile(const std::string& path, std::uint64_t limit) {
    WholeFile file;
    const FileLook named = LookAtFile(path);
    if (named.fault != CFile::noFault) {
        file.fault = named.fault;
        return file;
    }
    if (named.size > limit) {
        file.end = WholeFile::End::tooLong;
        return file;
    }
    // Others may read the file while it is read here, but no program may
    // write it: the open fails while one has it open for writing.
    const Handle handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.Get() == INVALID_HANDLE_VALUE) {
        file.fault = CFile::FaultOfSystemError(::GetLastError());
        return file;
    }
    const FileLook opened = LookAtOpenFile(handle.Get());
    if (opened.fault != CFile::noFault) {
        file.fault = opened.fault;
        return file;
    }
    if (!opened.Same(named)) {
        file.end = WholeFile::End::changed;
        return file;
    }
    // One byte more than the file had would show that it grew while it was read.
    file.bytes.resize(static_cast<std::size_t>(named.size) + 1);
    std::size_t got = 0;
    while (got < file.bytes.size()) {
        DWORD read = 0;
        const DWORD ask =
            static_cast<DWORD>(std::min<std::size_t>(file.bytes.size() - got, 1 << 20));
        if (!::ReadFile(handle.Get(), file.bytes.data() + got, ask, &read, nullptr)) {
            file.fault = CFile::ioError;
            file.bytes.clear();
            return file;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    file.bytes.resize(got);
    if (got != named.size || !LookAtOpenFile(handle.Get()).Same(opened)) {
        file.end = WholeFile::End::changed;
        file.bytes.clear();
        return file;
    }
    file.end = WholeFile::End::read;
    return file;
}
