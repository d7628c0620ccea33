// The Linux backend on real pseudo-terminals: the test plays the device on the
// master side. Wall-clock checks are lower bounds or generous upper bounds
// only; the exact time-out arithmetic is tested on a virtual clock.

#include "platform/posix/posix_comm_api.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr CommTimeouts kLinkTimeouts{50, 10, 50, 10, 50};
// Reads that must end long before this are checked against it.
constexpr CommTimeouts kLongTimeouts{0, 0, 5000, 0, 5000};
constexpr auto kAtOnce = milliseconds(2500);

std::string Reason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

constexpr char kInUse[] = "in use by another program";

// A second process that does what `setUp` says with the descriptors it
// inherits, then waits until it is let go (when this object ends).
class OtherProcess {
  public:
    explicit OtherProcess(const std::function<void()>& setUp) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            ADD_FAILURE() << Reason(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            setUp();
            char byte = 0;
            const bool told = write(ready[1], &byte, 1) == 1;
            while (told && read(release[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the other process is set up";
        close(ready[0]);
    }
    pid_t Pid() const { return m_pid; }

    ~OtherProcess() {
        close(m_release);
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

  private:
    pid_t m_pid = -1;
    int m_release = -1;
};

class PtyPort : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0) << Reason(errno);
        char name[64] = {};
        ASSERT_EQ(ttyname_r(slave_, name, sizeof name), 0);
        path_ = name;
    }

    void TearDown() override {
        for (const CommHandle h : opened_) {
            api_.CloseHandle(h);
        }
        CloseMaster();
        close(slave_);
    }

    CommHandle Open() {
        const CommHandle h = api_.OpenPort(path_);
        EXPECT_NE(h, kInvalidCommHandle) << api_.LastErrorText();
        opened_.push_back(h);
        return h;
    }

    bool Close(CommHandle h) {
        std::erase(opened_, h);
        return api_.CloseHandle(h);
    }

    void CloseMaster() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    void DeviceSends(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the device has received, after waiting up to two seconds for `count` bytes.
    std::vector<std::uint8_t> DeviceReceives(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        const auto deadline = Clock::now() + milliseconds(2000);
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd entry{master_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t chunk[512];
            const ssize_t got = read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

    termios PortSettings() {
        termios tio{};
        EXPECT_EQ(tcgetattr(slave_, &tio), 0);
        return tio;
    }

    int looks_ = 0;  // looks through /proc for the programs that hold a port
    PosixCommApi api_{[this] {
        ++looks_;
        return PortHolders::Look("/proc", getpid());
    }};
    int master_ = -1;
    int slave_ = -1;  // kept open as a real device node stays, for looking at the settings
    std::string path_;
    std::vector<CommHandle> opened_;
};

TEST_F(PtyPort, OpenIsExclusiveUntilClosed) {
    const CommHandle first = Open();

    EXPECT_EQ(api_.OpenPort(path_), kInvalidCommHandle);
    EXPECT_EQ(api_.LastErrorText(), kInUse);

    EXPECT_TRUE(Close(first));
    EXPECT_NE(Open(), kInvalidCommHandle) << "closing gives the port up";
}

TEST_F(PtyPort, OpenIsRefusedWhileAnotherProgramHoldsThePortExclusively) {
    ASSERT_EQ(ioctl(slave_, TIOCEXCL), 0);  // as a terminal program does

    EXPECT_EQ(api_.OpenPort(path_), kInvalidCommHandle);
    EXPECT_EQ(api_.LastErrorText(), kInUse);
}

// A program that has the port open without TIOCEXCL or a lock is refused too,
// and its line is left as it was: not made raw, its speed kept.
TEST_F(PtyPort, OpenIsRefusedWhileAnotherProcessHasThePortOpen) {
    termios held = PortSettings();
    cfsetspeed(&held, B9600);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &held), 0);
    held = PortSettings();
    ASSERT_NE(held.c_lflag & ICANON, tcflag_t{0});
    const OtherProcess program([&] {
        close(master_);
        close(slave_);
        if (open(path_.c_str(), O_RDWR | O_NOCTTY) < 0) {
            _exit(1);
        }
    });

    EXPECT_EQ(api_.OpenPort(path_), kInvalidCommHandle);
    EXPECT_EQ(api_.LastErrorText(), kInUse);
    // Named as fuser would, so the user knows what to close.
    const OpenFailure failure = api_.LastOpenFailure();
    EXPECT_EQ(failure.fault, OpenFault::inUse);
    EXPECT_NE(failure.holder.find("(process " + std::to_string(program.Pid()) + ")"),
              std::string::npos)
        << failure.holder;

    const termios after = PortSettings();
    EXPECT_EQ(0, std::memcmp(&held, &after, sizeof held));
    int exclusive = 0;
    ASSERT_EQ(ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// The link opens its port twice to link up, discovery and the full-speed
// open that follows twice more: one look through /proc serves them all.
TEST_F(PtyPort, AWalksOpensLookForOtherHoldersOnce) {
    {
        const PortWalk walk(api_);
        for (int open = 0; open < 4; ++open) {
            EXPECT_TRUE(Close(Open()));
        }
    }
    EXPECT_EQ(looks_, 1);

    EXPECT_TRUE(Close(Open()));
    EXPECT_EQ(looks_, 2) << "an open outside a walk looks for itself";

    const OtherProcess program([&] {
        close(master_);
        close(slave_);
        if (open(path_.c_str(), O_RDWR | O_NOCTTY) < 0) {
            _exit(1);
        }
    });
    const PortWalk walk(api_);
    for (int open = 0; open < 2; ++open) {
        EXPECT_EQ(api_.OpenPort(path_), kInvalidCommHandle);
        const OpenFailure failure = api_.LastOpenFailure();
        EXPECT_EQ(failure.fault, OpenFault::inUse);
        EXPECT_NE(failure.holder.find("(process " + std::to_string(program.Pid()) + ")"),
                  std::string::npos)
            << failure.holder;
    }
    EXPECT_EQ(looks_, 3) << "the new walk's look names the holder at every refused open";
}

// The far end of a pty holds its master, and an emulator its slave too so
// that settings made there persist: it is the line's peer, not another user.
TEST_F(PtyPort, TheProcessAtTheFarEndOfAPtyDoesNotHoldThePort) {
    const struct {
        const char* what;
        bool holdsSlave;
    } cases[] = {{"master only", false}, {"master and slave", true}};
    for (const auto& c : cases) {
        const OtherProcess farEnd([&] {
            close(slave_);
            if (c.holdsSlave && open(path_.c_str(), O_RDWR | O_NOCTTY) < 0) {
                _exit(1);
            }
        });

        const CommHandle h = api_.OpenPort(path_);
        EXPECT_NE(h, kInvalidCommHandle) << c.what << ": " << api_.LastErrorText();
        api_.CloseHandle(h);
    }
}

TEST(PosixCommApi, OpenRefusesWhatIsNotAPort) {
    const std::string regularFile = testing::TempDir() + "kelvane-not-a-port";
    std::FILE* file = std::fopen(regularFile.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const struct {
        std::string path;
        int error;
        OpenFault fault;
    } cases[] = {{"/dev/null", ENOTTY, OpenFault::notSerial},
                 {regularFile, ENOTTY, OpenFault::notSerial},
                 {"/dev/no-such-port", ENOENT, OpenFault::notFound}};
    PosixCommApi api;
    for (const auto& c : cases) {
        EXPECT_EQ(api.OpenPort(c.path), kInvalidCommHandle) << c.path;
        EXPECT_EQ(api.LastErrorText(), Reason(c.error)) << c.path;
        EXPECT_EQ(api.LastOpenFailure().fault, c.fault) << c.path;
    }
    std::remove(regularFile.c_str());
}

// A device node with nothing behind it (as /dev/tty is for a program without
// a controlling terminal) is there, but is no port: not "does not exist".
TEST(PosixCommApi, ANodeWithNoDeviceBehindItIsNoSerialPort) {
    const std::string path = testing::TempDir() + "kelvane-no-device";
    std::remove(path.c_str());
    // 240 is a major number set aside for local use: no driver claims it.
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(240, 77)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    PosixCommApi api;
    EXPECT_EQ(api.OpenPort(path), kInvalidCommHandle);
    EXPECT_EQ(api.LastOpenFailure().fault, OpenFault::notSerial) << api.LastErrorText();
    std::remove(path.c_str());
}

// A user who may not open the port is told which group may, when one may
// read and write it and is not root's; otherwise who owns it.
TEST_F(PtyPort, OpenByAUserWhoMayNotNamesWhoMay) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    const struct {
        gid_t group;
        mode_t mode;
        bool groupNamed;  // else the owner, root
    } cases[] = {
        {5, 0660, true},   // root:tty, as a real port is root:dialout
        {0, 0660, false},  // root's own group: joining it is no advice
        {5, 0640, false},  // the group may only read
        {0, 0600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + " " + std::to_string(c.mode));
        ASSERT_EQ(fchown(slave_, 0, c.group), 0);
        ASSERT_EQ(fchmod(slave_, c.mode), 0);
        const pid_t child = fork();
        if (child == 0) {
            // nobody, in no group that may open the port
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            PosixCommApi api;
            const bool refused = api.OpenPort(path_) == kInvalidCommHandle;
            const OpenFailure failure = api.LastOpenFailure();
            const bool told = c.groupNamed ? !failure.group.empty() && failure.owner.empty()
                                           : failure.group.empty() && failure.owner == "root";
            _exit(refused && failure.fault == OpenFault::accessDenied && told ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST_F(PtyPort, ClosedHandleIsRefused) {
    const CommHandle h = Open();
    ASSERT_TRUE(Close(h));
    std::uint8_t byte = 0;
    std::uint32_t count = 0;

    EXPECT_FALSE(api_.WriteFile(h, &byte, 1, &count));
    EXPECT_FALSE(api_.ReadFile(h, &byte, 1, &count));
    EXPECT_FALSE(api_.CloseHandle(h));
    EXPECT_EQ(api_.LastErrorText(), Reason(EBADF));
}

TEST_F(PtyPort, LineSettingsChangeOnlyTheFourFields) {
    termios before = PortSettings();
    // A pty keeps 8 data bits and no parity whatever it is told; speed and stop bits it keeps.
    before.c_iflag |= IXON | IXOFF;
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_cc[VSTART] = 0x01;
    before.c_cc[VSTOP] = 0x02;
    before.c_cc[VINTR] = 0x0b;
    before.c_cc[VMIN] = 5;
    before.c_cc[VTIME] = 3;
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);

    const CommHandle h = Open();
    const termios opened = PortSettings();
    CommState state;
    ASSERT_TRUE(api_.GetCommState(h, state));
    EXPECT_EQ(state.BaudRate, 9600u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, kNoParity);
    EXPECT_EQ(state.StopBits, 2) << "two";
    state.BaudRate = 115200;
    state.ByteSize = 8;
    state.Parity = kNoParity;
    state.StopBits = kOneStopBit;
    ASSERT_TRUE(api_.SetCommState(h, state)) << api_.LastErrorText();
    const termios after = PortSettings();

    EXPECT_EQ(cfgetospeed(&after), B115200);
    EXPECT_EQ(cfgetispeed(&after), B115200);
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), tcflag_t{CS8});
    constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | CBAUDEX;
    EXPECT_EQ(after.c_cflag & ~kLineBits, opened.c_cflag & ~kLineBits);
    EXPECT_EQ(after.c_iflag, opened.c_iflag);
    EXPECT_EQ(after.c_oflag, opened.c_oflag);
    EXPECT_EQ(after.c_lflag, opened.c_lflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, opened.c_cc, sizeof after.c_cc));

    // Opening made the port raw but left hardware flow control, IXOFF and the
    // special characters.
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), tcflag_t{IXOFF});
    EXPECT_NE(after.c_cflag & CRTSCTS, tcflag_t{0});
    EXPECT_EQ(after.c_cc[VSTART], 0x01);
    EXPECT_EQ(after.c_cc[VSTOP], 0x02);
    EXPECT_EQ(after.c_cc[VINTR], 0x0b);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{0});
    EXPECT_EQ(after.c_cc[VMIN], 1) << "poll() would wait for VMIN bytes";
    EXPECT_EQ(after.c_cc[VTIME], 0);
}

TEST_F(PtyPort, UnsupportedLineSettingsFailAndLeaveThePortAlone) {
    const CommHandle h = Open();
    CommState good;
    ASSERT_TRUE(api_.GetCommState(h, good));
    const termios before = PortSettings();

    for (const auto change :
         {+[](CommState& s) { s.BaudRate = 12345; }, +[](CommState& s) { s.ByteSize = 9; },
          +[](CommState& s) { s.StopBits = 1; }}) {
        CommState state = good;
        change(state);
        EXPECT_FALSE(api_.SetCommState(h, state));
        EXPECT_EQ(api_.LastErrorText(), Reason(EINVAL));
    }
    const termios after = PortSettings();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

// A pty has no driver flags to set: the request is refused with the
// system's reason, and the port works as before.
TEST_F(PtyPort, LowLatencyIsRefusedOnAPtyWhichStaysUsable) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLongTimeouts));
    const termios before = PortSettings();

    EXPECT_FALSE(api_.RequestLowLatency(h));
    EXPECT_EQ(api_.LastErrorText(), Reason(ENOTTY));

    const termios after = PortSettings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    DeviceSends({0x06});
    std::uint8_t byte = 0;
    std::uint32_t received = 0;
    EXPECT_TRUE(api_.ReadFile(h, &byte, 1, &received));
    EXPECT_EQ(received, 1u);
    EXPECT_FALSE(api_.RequestLowLatency(kInvalidCommHandle));
    EXPECT_EQ(api_.LastErrorText(), Reason(EBADF));
}

TEST_F(PtyPort, ReadReturnsAWaitingByteAtOnce) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLongTimeouts));
    DeviceSends({0x42});
    std::uint8_t byte = 0;
    std::uint32_t received = 0;

    const auto start = Clock::now();
    EXPECT_TRUE(api_.ReadFile(h, &byte, 1, &received));

    EXPECT_LT(Clock::now() - start, kAtOnce);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(PtyPort, ReadOfThreeWithOneByteThenSilenceReturnsOne) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLinkTimeouts));
    DeviceSends({0x41});
    std::uint8_t buffer[3] = {0x20, 0x20, 0x20};
    std::uint32_t received = 0;

    const auto start = Clock::now();
    EXPECT_TRUE(api_.ReadFile(h, buffer, 3, &received));

    EXPECT_GE(Clock::now() - start, milliseconds(50)) << "waits out the interval after the byte";
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x20);
}

// Linux gives every new tty IXON; the device's binary answers may hold 0x11 and 0x13.
TEST_F(PtyPort, XonXoffBytesFromTheDeviceAreData) {
    termios tio = PortSettings();
    tio.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLinkTimeouts));
    DeviceSends({'D', 0x13, 0x11, 0x13});
    std::uint8_t answer[4] = {};
    std::uint32_t count = 0;

    ASSERT_TRUE(api_.ReadFile(h, answer, 4, &count));
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + count),
              (std::vector<std::uint8_t>{'D', 0x13, 0x11, 0x13}));
    const std::uint8_t ack = 0x06;
    ASSERT_TRUE(api_.WriteFile(h, &ack, 1, &count));
    EXPECT_EQ(DeviceReceives(1), std::vector<std::uint8_t>{0x06}) << "output is not stopped";
}

TEST_F(PtyPort, FiveSentThreeReadLeavesTwoQueued) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLinkTimeouts));
    DeviceSends({1, 2, 3, 4, 5});
    std::uint8_t buffer[3] = {};
    std::uint32_t received = 0;

    ASSERT_TRUE(api_.ReadFile(h, buffer, 3, &received));
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(api_.ReadFile(h, buffer, 3, &received));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 2), (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(PtyPort, InputPurgeDropsWhatCameAndTheNextByteStillComes) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLinkTimeouts));
    DeviceSends({1, 2, 3, 4});
    std::uint8_t byte = 0;
    std::uint32_t received = 0;
    ASSERT_TRUE(api_.ReadFile(h, &byte, 1, &received));
    ASSERT_EQ(received, 1u) << "the bytes have arrived";

    EXPECT_TRUE(api_.PurgeComm(h, kPurgeInput));
    EXPECT_TRUE(api_.ReadFile(h, &byte, 1, &received));
    EXPECT_EQ(received, 0u);

    DeviceSends({0x55});
    EXPECT_TRUE(api_.ReadFile(h, &byte, 1, &received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(byte, 0x55);
}

// The wake bytes go out just before the port is closed, opened again and
// purged; the device must still get them, as from a real UART. They are queued
// here behind more than the device's side of the pty buffers in its line
// discipline, so that they are still on their way when the purge comes.
TEST_F(PtyPort, PurgeNeverDropsBytesAlreadyWritten) {
    std::vector<std::uint8_t> expected(8192 + 3, 0x20);
    std::fill(expected.end() - 3, expected.end(), 0xFE);
    const CommHandle first = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(first, kLinkTimeouts));
    std::uint32_t written = 0;
    ASSERT_TRUE(api_.WriteFile(first, expected.data(), 8192, &written));
    ASSERT_EQ(written, 8192u);
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t wake = 0xFE;
        ASSERT_TRUE(api_.WriteFile(first, &wake, 1, &written));
    }
    ASSERT_TRUE(Close(first));
    const CommHandle second = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(second, kLinkTimeouts));

    EXPECT_TRUE(api_.PurgeComm(second, kPurgeAll));

    EXPECT_EQ(DeviceReceives(expected.size()), expected);
}

// More than the device's line discipline holds, so some is still in flight at the close.
TEST_F(PtyPort, CloseDeliversEverythingWritten) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLinkTimeouts));
    std::vector<std::uint8_t> blocks(32 * 256);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i] = static_cast<std::uint8_t>(i);
    }
    std::uint32_t written = 0;
    for (std::size_t at = 0; at < blocks.size(); at += 256) {
        ASSERT_TRUE(api_.WriteFile(h, &blocks[at], 256, &written));
        ASSERT_EQ(written, 256u);
    }

    EXPECT_TRUE(Close(h));

    EXPECT_EQ(DeviceReceives(blocks.size()), blocks);
}

TEST_F(PtyPort, HangUpFailsTheReadInsteadOfTimingOut) {
    const CommHandle h = Open();
    ASSERT_TRUE(api_.SetCommTimeouts(h, kLongTimeouts));
    CloseMaster();
    std::uint8_t byte = 0;
    std::uint32_t received = 0;

    const auto start = Clock::now();
    EXPECT_FALSE(api_.ReadFile(h, &byte, 1, &received));

    EXPECT_LT(Clock::now() - start, kAtOnce);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(api_.LastErrorText(), Reason(EIO));
}

TEST(PosixCommApi, TickCountAdvancesInMilliseconds) {
    PosixCommApi api;
    const std::uint32_t t0 = api.GetTickCount();
    const auto start = Clock::now();

    api.Sleep(30);

    const std::uint32_t elapsed = api.GetTickCount() - t0;
    EXPECT_GE(Clock::now() - start, milliseconds(30));
    EXPECT_GE(elapsed, 29u);  // both ends truncated to whole milliseconds
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
