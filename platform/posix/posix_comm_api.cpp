#include "platform/posix/posix_comm_api.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/posix/line_settings.h"
#include "platform/posix/port_users.h"
#include "platform/posix/posix_port_list.h"
#include "platform/posix/sysfs_port_identity.h"
#include "platform/posix/timed_io.h"

namespace {

// Win32 keeps its last error per thread; so does this backend.
thread_local int t_lastError = 0;
// The last error was an open refused because the port is someone else's, which
// the system's text for EBUSY ("Device or resource busy") does not tell a user.
thread_local bool t_lastErrorIsPortInUse = false;

// Why the last open of this thread failed.
thread_local OpenFailure t_lastOpenFailure;

bool Fail(int error) {
    t_lastError = error;
    t_lastErrorIsPortInUse = false;
    return false;
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char names[4096];
    if (getgrgid_r(gid, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
        return std::to_string(gid);
    }
    return entry.gr_name;
}

std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char names[4096];
    if (getpwuid_r(uid, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
        return std::to_string(uid);
    }
    return entry.pw_name;
}

// The user's terms for an open that failed with `error`, with what the system
// can tell of it: who holds the port, or which group may open it.
OpenFailure ClassifyOpenFailure(const std::string& path, int error, WalkPortHolders& holders) {
    OpenFailure failure;
    struct stat port {};
    const bool known = stat(path.c_str(), &port) == 0;
    switch (error) {
        case ENOENT:
            failure.fault = OpenFault::notFound;
            break;
        case ENODEV:
        case ENXIO:
            // A node with no device behind it ("tty" without a controlling
            // terminal) is there, but is no port; a vanished one is not there.
            failure.fault = known ? OpenFault::notSerial : OpenFault::notFound;
            break;
        case EBUSY:
            failure.fault = OpenFault::inUse;
            if (known) {
                if (const auto holder = holders.HolderOfBusy(port.st_rdev)) {
                    failure.holder = (holder->name.empty() ? "a program" : holder->name) +
                                     " (process " + std::to_string(holder->pid) + ")";
                }
            }
            break;
        case EACCES:
        case EPERM:
            failure.fault = OpenFault::accessDenied;
            if (known) {
                // Joining a group helps only where the group may read and write
                // the port; joining root's would be no advice at all.
                const bool groupMay = (port.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
                if (groupMay && port.st_gid != 0) {
                    failure.group = GroupName(port.st_gid);
                } else {
                    failure.owner = UserName(port.st_uid);
                    const PortIdentity identity =
                        DescribeSysfsPort("/sys", std::filesystem::path(path).filename().string());
                    if (identity.usb) {
                        failure.usbVendor = identity.vendorId;
                        failure.usbProduct = identity.productId;
                    }
                }
            }
            break;
        case ENOTTY:
            failure.fault = OpenFault::notSerial;
            break;
        default:
            failure.fault = OpenFault::other;
            break;
    }
    return failure;
}

bool Check(bool ok) {
    return ok ? true : Fail(errno);
}

std::uint64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

timespec ToTimespec(std::int64_t micros) {
    return {static_cast<time_t>(micros / 1'000'000), static_cast<long>(micros % 1'000'000) * 1000};
}

// The descriptor of an open port, waited on with ppoll so that the wait keeps
// microsecond precision.
class DescriptorPort final : public NonBlockingPort {
  public:
    explicit DescriptorPort(int fd) : m_fd(fd) {}

    std::uint64_t NowMicros() override { return MonotonicMicros(); }
    long ReadSome(std::uint8_t* dst, std::size_t count) override { return read(m_fd, dst, count); }
    long WriteSome(const std::uint8_t* src, std::size_t count) override {
        return write(m_fd, src, count);
    }
    int WaitReadable(std::int64_t micros) override { return Wait(POLLIN, micros); }
    int WaitWritable(std::int64_t micros) override { return Wait(POLLOUT, micros); }

  private:
    int Wait(short events, std::int64_t micros) {
        pollfd entry{m_fd, events, 0};
        const timespec limit = ToTimespec(micros);
        const int result = ppoll(&entry, 1, micros < 0 ? nullptr : &limit, nullptr);
        if (result > 0 && (entry.revents & events) == 0) {
            // Hung up or failed: report it here rather than spin on a port
            // that is ready with nothing but the error.
            errno = (entry.revents & POLLNVAL) != 0 ? EBADF : EIO;
            return -1;
        }
        return result;
    }

    int m_fd;
};

// How long a close waits for queued output to go out before it throws the
// rest away; the link never queues more than a 256-byte block.
constexpr std::uint64_t kDrainLimitMicros = 2'000'000;

// tcdrain() with a limit: flow control held by the far end must not hang a close.
void DrainOutput(int fd) {
    const std::uint64_t limit = MonotonicMicros() + kDrainLimitMicros;
    int queued = 0;
    while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (MonotonicMicros() >= limit) {
            tcflush(fd, TCOFLUSH);
            return;
        }
        const timespec pause = ToTimespec(1000);
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

PosixCommApi::PosixCommApi() : PosixCommApi([] { return PortHolders::Look("/proc", getpid()); }) {}

PosixCommApi::PosixCommApi(WalkPortHolders::LookThroughProcesses look)
    : m_holders(std::move(look)) {}

// Makes the port this descriptor's alone, as a Win32 open with share mode 0,
// and raw: 0, or the reason it cannot (EBUSY: someone else's). A program that
// has the port open is refused before anything of its line is changed. Later
// openers are kept out by flock() or TIOCEXCL; TIOCEXCL refuses opens only to
// processes without CAP_SYS_ADMIN, so it is also asked for.
int PosixCommApi::TakePort(int fd) {
    if (!isatty(fd)) {
        return ENOTTY;
    }
    // Another process with the port open: the far end of a pty does not
    // count, nor does this process, whose link closes and reopens.
    struct stat port {};
    if (fstat(fd, &port) == 0 && m_holders.HolderOf(port.st_rdev)) {
        return EBUSY;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    int heldElsewhere = 0;
    if (ioctl(fd, TIOCGEXCL, &heldElsewhere) != 0) {
        return errno;
    }
    if (heldElsewhere != 0) {
        return EBUSY;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        return errno;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        MakeRaw(tio);
        if (tcsetattr(fd, TCSANOW, &tio) == 0) {
            return 0;
        }
    }
    const int error = errno;
    ioctl(fd, TIOCNXCL);  // the flag outlives this descriptor on a pty
    return error;
}

// open() fails with EBUSY when another program set TIOCEXCL, TakePort when it
// finds the port someone else's: both mean the port is in use.
void PosixCommApi::FailOpen(const std::string& path, int error) {
    t_lastOpenFailure = ClassifyOpenFailure(path, error, m_holders);
    Fail(error);
    t_lastErrorIsPortInUse = error == EBUSY;
}

std::string PosixCommApi::PortPath(const char* name) {
    return name[0] == '/' ? std::string(name) : "/dev/" + std::string(name);
}

CommHandle PosixCommApi::OpenPort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : TakePort(fd);
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        FailOpen(path, error);
        return kInvalidCommHandle;
    }
    t_lastOpenFailure = OpenFailure{};
    const std::lock_guard lock(m_mutex);
    m_open[fd] = CommTimeouts{};
    return static_cast<CommHandle>(fd);
}

PosixCommApi::OpenPorts::iterator PosixCommApi::Find(CommHandle h) {
    return h > CommHandle{INT_MAX} ? m_open.end() : m_open.find(static_cast<int>(h));
}

int PosixCommApi::Descriptor(CommHandle h) {
    const std::lock_guard lock(m_mutex);
    if (Find(h) == m_open.end()) {
        Fail(EBADF);
        return -1;
    }
    return static_cast<int>(h);
}

bool PosixCommApi::Timeouts(CommHandle h, CommTimeouts& timeouts) {
    const std::lock_guard lock(m_mutex);
    const auto open = Find(h);
    if (open == m_open.end()) {
        return Fail(EBADF);
    }
    timeouts = open->second;
    return true;
}

bool PosixCommApi::GetCommState(CommHandle h, CommState& state) {
    const int fd = Descriptor(h);
    termios tio{};
    if (fd < 0 || !Check(tcgetattr(fd, &tio) == 0)) {
        return false;
    }
    ToCommState(tio, state);
    return true;
}

bool PosixCommApi::SetCommState(CommHandle h, const CommState& state) {
    const int fd = Descriptor(h);
    termios tio{};
    if (fd < 0) {
        return false;
    }
    if (!FromCommState(state, tio)) {
        return Fail(EINVAL);
    }
    return Check(tcsetattr(fd, TCSANOW, &tio) == 0);
}

bool PosixCommApi::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    const std::lock_guard lock(m_mutex);
    const auto open = Find(h);
    if (open == m_open.end()) {
        return Fail(EBADF);
    }
    open->second = timeouts;
    return true;
}

// The kernel sizes its own tty queues.
bool PosixCommApi::SetupComm(CommHandle h, std::uint32_t, std::uint32_t) {
    return Descriptor(h) >= 0;
}

// Reads and writes here are synchronous, so there is never a pending one to
// abort. A write has handed its bytes to the tty layer, as WriteFile has handed
// them to the UART: they count as sent, and an output purge leaves them alone.
// (On a pty, TCOFLUSH would throw away what the far end has not read yet, the
// wake bytes written just before the port was closed and opened again.)
bool PosixCommApi::PurgeComm(CommHandle h, std::uint32_t flags) {
    const int fd = Descriptor(h);
    if (fd < 0) {
        return false;
    }
    return (flags & kPurgeRxClear) == 0 || Check(tcflush(fd, TCIFLUSH) == 0);
}

// A pty, or a driver that keeps no such flag, fails with ENOTTY or EINVAL.
bool PosixCommApi::RequestLowLatency(CommHandle h) {
    const int fd = Descriptor(h);
    serial_struct serial{};
    if (fd < 0 || !Check(ioctl(fd, TIOCGSERIAL, &serial) == 0)) {
        return false;
    }
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return true;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    return Check(ioctl(fd, TIOCSSERIAL, &serial) == 0);
}

bool PosixCommApi::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                            std::uint32_t* received) {
    *received = 0;
    CommTimeouts timeouts;
    if (!Timeouts(h, timeouts)) {
        return false;
    }
    DescriptorPort port(static_cast<int>(h));
    return Check(TimedRead(port, timeouts, static_cast<std::uint8_t*>(buffer), count, received));
}

bool PosixCommApi::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                             std::uint32_t* written) {
    *written = 0;
    CommTimeouts timeouts;
    if (!Timeouts(h, timeouts)) {
        return false;
    }
    DescriptorPort port(static_cast<int>(h));
    return Check(
        TimedWrite(port, timeouts, static_cast<const std::uint8_t*>(buffer), count, written));
}

bool PosixCommApi::CloseHandle(CommHandle h) {
    const int fd = Descriptor(h);
    if (fd < 0) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_open.erase(fd);
    }
    DrainOutput(fd);
    // Exclusivity is a flag of the tty, which outlives this descriptor on a pty.
    ioctl(fd, TIOCNXCL);
    return Check(close(fd) == 0);
}

std::uint32_t PosixCommApi::GetTickCount() {
    return static_cast<std::uint32_t>(MonotonicMicros() / 1000);
}

void PosixCommApi::Sleep(std::uint32_t ms) {
    timespec left = ToTimespec(std::int64_t{ms} * 1000);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::vector<std::string> PosixCommApi::ListPorts() {
    return ListSerialPorts("/sys", ProbeUart);
}

bool PosixCommApi::TriesRememberedPortFirst(const char* name) {
    return name[0] != '\0';
}

OpenFailure PosixCommApi::LastOpenFailure() {
    return t_lastOpenFailure;
}

std::string PosixCommApi::LastErrorText() {
    if (t_lastErrorIsPortInUse) {
        return "in use by another program";
    }
    return std::error_code(t_lastError, std::generic_category()).message();
}

void PosixCommApi::BeginPortWalk() {
    m_holders.BeginWalk();
}

void PosixCommApi::EndPortWalk() {
    m_holders.EndWalk();
}
