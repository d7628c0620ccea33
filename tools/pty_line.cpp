/*
 * Provides the emulated serial port: a pseudo-terminal whose slave side a host opens by name while
 * the emulator reads and writes bytes on the master side. Open sets up both ends, and the PtyLine
 * it returns owns the two descriptors until it is destroyed or moved from. Reads and writes do not
 * wait, so the caller has to poll.
 */
#include "tools/pty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/port_users.h"

namespace {

// Pairs a termios speed code with its baud rate, since the value of a B constant need not be the
// rate itself.
struct Rate {
    speed_t code;
    std::uint32_t baud;
};
constexpr std::array<Rate, 19> kRates{{
    {B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
    {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
    {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
}};

// Reads errno, so it has to run before any call that may change it; Open calls it before close for
// that reason.
std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<PtyLine> PtyLine::Open(std::string* error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        *error = Reason("cannot open a pseudo-terminal (posix_openpt)");
        return std::nullopt;
    }
    char path[64] = {};
    // The slave must be granted and unlocked before it can be opened below. The chain stops at the
    // first failure, so errno still belongs to that step.
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, path, sizeof path) != 0 ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(master, F_SETFD, FD_CLOEXEC) != 0) {
        *error = Reason("cannot set up the pseudo-terminal");
        close(master);
        return std::nullopt;
    }
    // Kept open for the life of the object: on Linux, reading the master fails with EIO once no
    // slave descriptor is left, which would happen whenever a host closed the port.
    const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = Reason("cannot open the pseudo-terminal's slave side");
        close(master);
        return std::nullopt;
    }
    // Raw from the start, so that nothing the device sends before a host sets
    // the line up is echoed back or translated.
    termios settings{};
    // Failure here is tolerated: the line then keeps its default settings and Open still succeeds.
    if (tcgetattr(slave, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
    }
    std::string name = path;
    // "/dev/pts/3" becomes "pts/3".
    if (name.compare(0, 5, "/dev/") == 0) {
        name.erase(0, 5);
    }
    return PtyLine(master, slave, std::move(name));
}

PtyLine::PtyLine(int master, int slave, std::string name)
    : m_master(master), m_slave(slave), m_name(std::move(name)) {}

// The source is left with -1 for both descriptors, so its destructor closes nothing and each is
// closed once.
PtyLine::PtyLine(PtyLine&& other) noexcept
    : m_master(std::exchange(other.m_master, -1)),
      m_slave(std::exchange(other.m_slave, -1)),
      m_name(std::move(other.m_name)) {}

PtyLine::~PtyLine() {
    if (m_slave >= 0) {
        close(m_slave);
    }
    if (m_master >= 0) {
        close(m_master);
    }
}

std::uint32_t PtyLine::LineSpeed() const {
    // On Linux the master reports the slave's settings, which the host made.
    termios settings{};
    if (tcgetattr(m_master, &settings) != 0) {
        return 0;
    }
    const speed_t code = cfgetospeed(&settings);
    for (const Rate& rate : kRates) {
        if (rate.code == code) {
            return rate.baud;
        }
    }
    // 0 thus stands for B0, a speed outside the table and a failed query alike.
    return 0;
}

long PtyLine::Read(std::uint8_t* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = read(m_master, buffer, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        // 0 means that no byte is waiting, -1 a real error.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// Also returns false when the terminal's buffer is full; the byte is then not queued, and any
// retry is up to the caller.
bool PtyLine::Write(std::uint8_t value) {
    while (true) {
        const ssize_t n = write(m_master, &value, 1);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

bool PtyLine::ReleaseAbandonedMark() {
    int marked = 0;
    struct stat port {};
    // Clears the exclusive mark only if it is set and no other process has the port open. This
    // process is left out by its pid, because it holds m_slave itself.
    if (ioctl(m_slave, TIOCGEXCL, &marked) != 0 || marked == 0 || fstat(m_slave, &port) != 0 ||
        PortUsedByAnotherProcess("/proc", port.st_rdev, getpid())) {
        return false;
    }
    return ioctl(m_slave, TIOCNXCL) == 0;
}
