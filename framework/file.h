#pragma once
// A read-only, unshared binary file in the shape of the application framework's
// CFile, with only the operations the image checks and the download use.
//
// The framework reports file errors by throwing; this program throws nothing, so
// an operation that fails returns a neutral value (false, a length of 0, a count
// of 0) and records why. The record stays until the next Open, so a caller can
// still tell what went wrong after it closed the file.
//
// One backend per platform (file_posix.cpp, file_win32.cpp). The operations are
// virtual, as in the framework, so a test can stand a failing file in for a real one.

#include <cstdint>
#include <limits>

class CFile {
  public:
    // The one mode there is: read only, raw bytes, no sharing.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : unsigned {
        begin = 0,
        end = 2,
    };
    enum Fault {
        noFault,
        notFound,      // nothing exists at the path
        accessDenied,  // this user may not read it
        inUse,         // another program holds the file open
        notAFile,      // a directory, device or pipe
        tooLong,       // 4 GiB or more: its length has no 32-bit value
        ioError,       // the system failed an open, a size query, a seek or a read
    };

    using Handle = std::intptr_t;
    static constexpr Handle hFileNull = -1;

    // The fault a failed open or look at a file means, from the system's
    // error number (errno on POSIX, GetLastError() on Windows).
    static Fault FaultOfSystemError(unsigned long error);

    CFile() = default;
    virtual ~CFile() { CFile::Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing regular file for reading and holds it: the open fails while
    // another program holds the file, and others cannot open it while it is held here
    // (on POSIX only programs that lock it too; see file_posix.cpp). A file still open
    // in this object is closed first, so after a failed Open nothing is open. Returns
    // true when the file is open.
    virtual bool Open(const char* path, OpenFlags flags);
    // The length in bytes; the position does not move. 0 when it cannot be given:
    // a file of 4 GiB or more (tooLong) or a failed query (ioError), so that no
    // caller mistakes such a file for a small one with a valid length.
    virtual std::uint32_t GetLength() const;
    // Moves the position by offset from the start or the end. False on failure.
    virtual bool Seek(std::int32_t offset, SeekPosition from);
    // Reads up to count bytes at the position and advances it. Returns how many
    // came; fewer than asked at the end of the file, or on an error (ioError).
    virtual std::uint32_t Read(void* buffer, std::uint32_t count);
    // Closes the file; does nothing when none is open.
    virtual void Close();

    Fault GetFault() const { return m_fault; }

    Handle m_hFile = hFileNull;

  protected:
    // Keeps the first fault since Open: the first one explains the rest.
    void RecordFault(Fault fault) const {
        if (m_fault == noFault) {
            m_fault = fault;
        }
    }
    void ClearFault() { m_fault = noFault; }
    // The 32-bit length of a file of `size` bytes; 0, recorded as tooLong, from
    // 4 GiB on, so that no caller mistakes such a file for a small one.
    std::uint32_t LengthOf(std::uint64_t size) const {
        if (size > std::numeric_limits<std::uint32_t>::max()) {
            RecordFault(tooLong);
            return 0;
        }
        return static_cast<std::uint32_t>(size);
    }

  private:
    mutable Fault m_fault = noFault;
};

constexpr CFile::OpenFlags operator|(CFile::OpenFlags a, CFile::OpenFlags b) {
    return static_cast<CFile::OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
