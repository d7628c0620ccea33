#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/system/whole_file.h"

namespace {

FileLook LookOf(const struct stat& info) {
    FileLook look;
    if (!S_ISREG(info.st_mode)) {
        look.fault = CFile::notAFile;
        return look;
    }
    look.size = static_cast<std::uint64_t>(info.st_size);
    look.stamp = {static_cast<std::int64_t>(info.st_dev),
                  static_cast<std::int64_t>(info.st_ino),
                  info.st_mtim.tv_sec,
                  info.st_mtim.tv_nsec,
                  info.st_ctim.tv_sec,
                  info.st_ctim.tv_nsec};
    return look;
}

FileLook LookAtOpenFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        FileLook look;
        look.fault = CFile::ioError;
        return look;
    }
    return LookOf(info);
}

// Reads up to `count` bytes, fewer only at the end of the file; false on an error.
bool ReadUpTo(int fd, char* bytes, std::size_t count, std::size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t read = ::read(fd, bytes + got, count - got);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
        } else if (read == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

FileLook LookAtFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        FileLook look;
        look.fault = CFile::FaultOfSystemError(static_cast<unsigned long>(errno));
        return look;
    }
    return LookOf(info);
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
    // O_NONBLOCK: should a FIFO or a device have taken the file's place since
    // the look, neither the open nor a read can wait for a writer or a line.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        file.fault = CFile::FaultOfSystemError(static_cast<unsigned long>(errno));
        return file;
    }
    const FileLook opened = LookAtOpenFile(fd.Get());
    if (opened.fault == CFile::ioError) {
        file.fault = CFile::ioError;
        return file;
    }
    if (!opened.Same(named)) {
        file.end = WholeFile::End::changed;
        return file;
    }
    // One byte more than the file had would show that it grew while it was read.
    file.bytes.resize(static_cast<std::size_t>(named.size) + 1);
    std::size_t got = 0;
    if (!ReadUpTo(fd.Get(), file.bytes.data(), file.bytes.size(), got)) {
        file.fault = CFile::ioError;
        file.bytes.clear();
        return file;
    }
    file.bytes.resize(got);
    if (got != named.size || !LookAtOpenFile(fd.Get()).Same(named)) {
        file.end = WholeFile::End::changed;
        file.bytes.clear();
        return file;
    }
    file.end = WholeFile::End::read;
    return file;
}
