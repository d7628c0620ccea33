// CFile on Windows: the plain Win32 file calls.

#include <windows.h>

#include "framework/file.h"

namespace {

HANDLE AsHandle(CFile::Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

CFile::Fault CFile::FaultOfSystemError(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return notFound;
        case ERROR_ACCESS_DENIED:
            return accessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return inUse;
        default:
            return ioError;
    }
}

bool CFile::Open(const char* path, OpenFlags) {
    Close();
    ClearFault();
    // Share mode 0: the open fails while another program has the file open, and no
    // other program can open it while we hold it.
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder opened as a file answers "access denied"; say what it is.
        const DWORD attributes = ::GetFileAttributesA(path);
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        RecordFault(folder ? notAFile : FaultOfSystemError(error));
        return false;
    }
    // A device name ("COM1", "CON") opens too, but is no file.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        RecordFault(notAFile);
        return false;
    }
    m_hFile = reinterpret_cast<Handle>(handle);
    return true;
}

// The null handle's value is also the pseudo-handle of the current process, which
// some calls would accept; hence the explicit test for a closed file below.

std::uint32_t CFile::GetLength() const {
    LARGE_INTEGER size{};
    if (m_hFile == hFileNull || !::GetFileSizeEx(AsHandle(m_hFile), &size)) {
        RecordFault(ioError);
        return 0;
    }
    return LengthOf(static_cast<std::uint64_t>(size.QuadPart));
}

bool CFile::Seek(std::int32_t offset, SeekPosition from) {
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (m_hFile == hFileNull || !::SetFilePointerEx(AsHandle(m_hFile), distance, nullptr,
                                                    from == end ? FILE_END : FILE_BEGIN)) {
        RecordFault(ioError);
        return false;
    }
    return true;
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count) {
    if (m_hFile == hFileNull) {
        RecordFault(ioError);
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!::ReadFile(AsHandle(m_hFile), bytes + done, count - done, &got, nullptr)) {
            RecordFault(ioError);
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void CFile::Close() {
    if (m_hFile != hFileNull) {
        ::CloseHandle(AsHandle(m_hFile));
        m_hFile = hFileNull;
    }
}
