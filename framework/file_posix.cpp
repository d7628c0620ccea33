// CFile on POSIX.
//
// Windows opens an image with no sharing: nobody else can open the file while we
// hold it. POSIX has no such open mode; the nearest equivalent is an exclusive,
// non-blocking flock() taken right after the open, and the open fails when the
// lock is taken already. What it keeps out: every program that asks for a flock()
// on the file, such as a second updater, and another CFile in this process (the
// lock belongs to the open file description, not to the process). What it cannot
// keep out: the lock is advisory, so a program that takes no lock can still read,
// write, truncate, rename or delete the file while we hold it; fcntl()/lockf()
// locks are a separate kind on Linux and do not meet it (except on NFS, where
// flock() is carried out as an fcntl() lock).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/file.h"

static_assert(sizeof(off_t) == 8, "a 32-bit off_t could not tell a 4 GiB file from a small one");

namespace {

int Descriptor(CFile::Handle handle) {
    return static_cast<int>(handle);
}

}  // namespace

CFile::Fault CFile::FaultOfSystemError(unsigned long error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return notFound;
        case EACCES:
        case EPERM:
            return accessDenied;
        default:
            return ioError;
    }
}

bool CFile::Open(const char* path, OpenFlags) {
    Close();
    ClearFault();
    // What is no regular file is refused by its name, never opened: opening a
    // device can act on it (a serial port's control lines, a tape's rewind).
    struct stat named {};
    if (::stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
        RecordFault(notAFile);
        return false;
    }
    // Should another kind of file take its place before the open, O_NONBLOCK keeps a
    // FIFO without a writer from stalling the open (it is refused below); for a
    // regular file it changes nothing. O_CLOEXEC keeps a child process from
    // inheriting the descriptor and with it the lock.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        RecordFault(FaultOfSystemError(static_cast<unsigned long>(errno)));
        return false;
    }
    struct stat info {};
    Fault refusal = noFault;
    if (::fstat(fd, &info) != 0) {
        refusal = ioError;
    } else if (!S_ISREG(info.st_mode)) {
        refusal = notAFile;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        refusal = errno == EWOULDBLOCK ? inUse : ioError;
    }
    if (refusal != noFault) {
        ::close(fd);
        RecordFault(refusal);
        return false;
    }
    m_hFile = fd;
    return true;
}

std::uint32_t CFile::GetLength() const {
    struct stat info {};
    if (::fstat(Descriptor(m_hFile), &info) != 0) {
        RecordFault(ioError);
        return 0;
    }
    return LengthOf(static_cast<std::uint64_t>(info.st_size));
}

bool CFile::Seek(std::int32_t offset, SeekPosition from) {
    if (::lseek(Descriptor(m_hFile), offset, from == end ? SEEK_END : SEEK_SET) < 0) {
        RecordFault(ioError);
        return false;
    }
    return true;
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(Descriptor(m_hFile), bytes + done, count - done);
        if (got > 0) {
            done += static_cast<std::uint32_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            RecordFault(ioError);
            break;
        }
    }
    return done;
}

void CFile::Close() {
    if (m_hFile != hFileNull) {
        ::close(Descriptor(m_hFile));
        m_hFile = hFileNull;
    }
}
