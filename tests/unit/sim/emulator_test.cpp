// qv7730-sim on a real pseudo-terminal: its name on the first line, the line
// speed the host sets read back from the terminal, bytes for another speed
// garbled, the log of the host's bytes, a clean end on SIGINT or SIGTERM, exit
// 2 on bad options; and the test images it makes, as kelvane-cli takes them. Waits are
// bounded so a broken emulator fails the test instead of hanging it; no
// timing is asserted here.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/spawn.h"
#include "protocol/tokens.h"

namespace {

using ByteList = std::vector<std::uint8_t>;
constexpr int kPatienceMs = 2000;

// Reads from `fd` until `enough` says so or the patience runs out.
template <typename Enough>
std::string ReadUntil(int fd, Enough enough) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!enough(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class ChildProcess {
  public:
    ChildProcess(const char* program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        SpawnOptions options;
        options.input = SpawnStream::Inherit();
        options.output = SpawnStream::Descriptor(out[1]);
        options.error = SpawnStream::Descriptor(err[1]);
        int error = 0;
        m_pid = SpawnProgram(args, options, error);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    // The first line of its output.
    std::string FirstLine() {
        std::string line = ReadUntil(
            m_out, [](const std::string& t) { return t.find('\n') != std::string::npos; });
        return line.substr(0, line.find('\n'));
    }

    // Its first `count` lines (fewer when it printed fewer within the patience).
    std::vector<std::string> FirstLines(std::size_t count) {
        const std::string text = ReadUntil(m_out, [count](const std::string& t) {
            return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= count;
        });
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; lines.size() < count && std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    pid_t Pid() const { return m_pid; }

    std::string Stdout() {
        return ReadUntil(m_out, [](const std::string&) { return false; });
    }
    std::string Stderr() {
        return ReadUntil(m_err, [](const std::string&) { return false; });
    }

    // Its exit code once it has ended, after `signal` if one is given; -1 if it
    // did not end on its own within the patience.
    int Exit(int signal = 0, int patienceMs = kPatienceMs) {
        if (signal != 0) {
            kill(m_pid, signal);
        }
        for (int waited = 0; waited < patienceMs; waited += 10) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10'000);
        }
        return -1;
    }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_exited = false;
};

class EmulatorProcess : public ChildProcess {
  public:
    explicit EmulatorProcess(std::vector<std::string> args)
        : ChildProcess(QV7730_SIM, std::move(args)) {}
};

// The host's end: the terminal's slave, raw, as the updater sets it up.
class HostPort {
  public:
    explicit HostPort(const std::string& name)
        : m_fd(open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~HostPort() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool IsOpen() const { return m_fd >= 0; }

    void SetSpeed(speed_t speed) {
        termios settings{};
        tcgetattr(m_fd, &settings);
        cfmakeraw(&settings);
        cfsetspeed(&settings, speed);
        tcsetattr(m_fd, TCSANOW, &settings);
        tcflush(m_fd, TCIFLUSH);
    }
    void Send(const ByteList& bytes) {
        ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ByteList Receive(std::size_t count) {
        const std::string text =
            ReadUntil(m_fd, [count](const std::string& t) { return t.size() >= count; });
        return {text.begin(), text.end()};
    }

  private:
    int m_fd;
};

ByteList Bytes(const char* text) {
    return {text, text + std::char_traits<char>::length(text)};
}

void WakeDevice(HostPort& port) {
    port.SetSpeed(B4800);
    ASSERT_EQ(port.Receive(1), ByteList{BEACON});
    port.Send({WAKE, WAKE, WAKE});
    port.SetSpeed(B115200);
}

// The version as a number, or as the updater shows it.
class EmulatorVersionTest : public testing::TestWithParam<const char*> {};

TEST_P(EmulatorVersionTest, AnswersTheVersionExchangeOnItsTerminal) {
    EmulatorProcess emulator({"--version", GetParam()});
    const std::string name = emulator.FirstLine();
    ASSERT_EQ(name.rfind("pts/", 0), 0u) << name;
    HostPort port(name);
    ASSERT_TRUE(port.IsOpen());
    WakeDevice(port);
    port.Send(Bytes("SYN"));
    EXPECT_EQ(port.Receive(3), Bytes("SYN"));
    port.Send(Bytes("VFW"));
    EXPECT_EQ(port.Receive(3), Bytes("DAT"));
    port.Send({ACK});
    EXPECT_EQ(port.Receive(2), (ByteList{0xD2, 0x04}));
    port.Send({0xD2, 0x04});
    EXPECT_EQ(port.Receive(1), ByteList{ACK});
    port.Send(Bytes("END"));
    EXPECT_EQ(port.Receive(1), ByteList{ACK});
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorVersionTest, testing::Values("1234", "12.34"));

// A machine too busy to run the emulator must not look to the device like a
// host gone silent (which ends the exchange): the host's bytes wait in the
// terminal, and the device answers them once the emulator runs again, late by
// the hold-up, which its summary reports.
TEST(Emulator, BeingHeldUpIsNotTheHostsSilence) {
    EmulatorProcess emulator({});
    HostPort port(emulator.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    WakeDevice(port);
    port.Send(Bytes("SYN"));
    ASSERT_EQ(port.Receive(3), Bytes("SYN"));
    // Longer than the device's patience with a silent host (200 ms).
    kill(emulator.Pid(), SIGSTOP);
    port.Send(Bytes("VFW"));
    usleep(400'000);
    kill(emulator.Pid(), SIGCONT);
    EXPECT_EQ(port.Receive(3), Bytes("DAT"));
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
    const std::string summary = emulator.Stderr();
    std::smatch late;
    ASSERT_TRUE(
        std::regex_search(summary, late,
                          std::regex(R"(; held up [1-9][0-9]* times \(more than 2 ms late\), )"
                                     R"(the longest ([0-9]+)\.[0-9] ms\n)")))
        << summary;
    EXPECT_GE(std::stoi(late[1]), 390) << summary;
}

struct LoggedByte {
    std::uint64_t micros = 0;
    unsigned value = 0;
    std::uint32_t baud = 0;
};

std::vector<LoggedByte> ReadReceivedLog(const std::string& path) {
    std::vector<LoggedByte> bytes;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        LoggedByte byte;
        fields >> byte.micros >> std::hex >> byte.value >> std::dec >> byte.baud;
        EXPECT_TRUE(fields && fields.peek() == std::char_traits<char>::eof()) << line;
        bytes.push_back(byte);
    }
    return bytes;
}

TEST(Emulator, LogsEveryHostByteWhileItRuns) {
    const std::string path = testing::TempDir() + "emulator_received.log";
    EmulatorProcess emulator({"--log-received", path});
    HostPort port(emulator.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    WakeDevice(port);
    port.Send(Bytes("SYN"));
    ASSERT_EQ(port.Receive(3), Bytes("SYN"));
    port.Send(Bytes("VFW"));
    ASSERT_EQ(port.Receive(3), Bytes("DAT"));
    port.Send({ACK});
    ASSERT_EQ(port.Receive(2), (ByteList{0x66, 0x00}));
    port.Send({0x66, 0x00});
    ASSERT_EQ(port.Receive(1), ByteList{ACK});

    // Read before the emulator ends: a watcher counts the bytes of a running exchange.
    const std::vector<LoggedByte> logged = ReadReceivedLog(path);
    const ByteList sent = {WAKE, WAKE, WAKE, 'S', 'Y', 'N', 'V', 'F', 'W', ACK, 0x66, 0x00};
    ASSERT_EQ(logged.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logged[i].value, sent[i]);
        if (i > 0) {
            EXPECT_GE(logged[i].micros, logged[i - 1].micros);
        }
        // The wake bytes count at whatever speed they are read; the rest went at 115200.
        if (i >= 3) {
            EXPECT_EQ(logged[i].baud, 115200u);
        }
    }
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
    std::remove(path.c_str());
}

TEST(Emulator, ALogThatCannotBeWrittenEndsWithItsNameAndReason) {
    const std::string path = testing::TempDir() + "no-such-folder/received.log";
    EmulatorProcess emulator({"--log-received", path});
    EXPECT_EQ(emulator.Exit(), 1);
    const std::string error = emulator.Stderr();
    EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(Emulator, BytesForAnotherSpeedThanTheTerminalsArriveGarbled) {
    EmulatorProcess emulator({"--pace", "--fault", "syn-split:300"});
    HostPort port(emulator.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    WakeDevice(port);
    port.Send(Bytes("SYN"));
    ASSERT_EQ(port.Receive(2), Bytes("SY"));
    // The last byte of the echo goes out at 115200 while the host listens at 4800.
    port.SetSpeed(B4800);
    EXPECT_EQ(port.Receive(1), ByteList{0x00});
    EXPECT_EQ(emulator.Exit(SIGINT), 0);
}

// Wall clock, so a lower bound only: the echo waits out the adapter's timer.
TEST(Emulator, AUsbLatencyTimerHoldsTheDevicesAnswers) {
    EmulatorProcess emulator({"--usb-latency", "15"});
    HostPort port(emulator.FirstLine());
    ASSERT_TRUE(port.IsOpen());
    WakeDevice(port);
    // Beacons the adapter still held when the host woke the device are let go.
    usleep(40'000);
    port.SetSpeed(B115200);
    const auto start = std::chrono::steady_clock::now();
    port.Send(Bytes("SYN"));
    EXPECT_EQ(port.Receive(3), Bytes("SYN"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
}

TEST(Emulator, NoisePrintsItsSeedForReplay) {
    EmulatorProcess emulator({"--noise", "flip=0.5", "--seed", "42"});
    ASSERT_FALSE(emulator.FirstLine().empty());
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
    EXPECT_NE(emulator.Stderr().find("--seed 42"), std::string::npos);
}

TEST(Emulator, BadOptionsEndWithExitCode2AndTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "syn-slow"},
        {"--version", "70000"},
        {"--noise", "loss=1"},
        {"--seed", "3"},
        {"--pace", "--frobnicate"},
        {"--fault"},
        {"--log-received"},
        {"--log-received", ""},
        {"--usb-latency", "256"},
        {"--usb-latency", "-1"},
        {"--usb-latency", "16ms"},
        {"--usb-latency"},
        {"--swap-after", "0"},
        {"--swap-after", "3601"},
        {"--swap-after"},
        {"--version", "1.3"},
        {"--version", "1.034"},
        {"--version", "655.36"},
        {"--version", ".03"},
        {"--blocks", "8"},
        {"--units", "0"},
        {"--units", "513"},
        {"--units"},
        {"--units", "2", "--noise", "flip=0.1"},
        {"--units", "2", "--log-received", "received.log"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        EmulatorProcess emulator(args);
        EXPECT_EQ(emulator.Exit(), 2);
        EXPECT_NE(emulator.Stderr().find("usage: qv7730-sim"), std::string::npos);
    }
    EmulatorProcess help({"--help"});
    EXPECT_EQ(help.Exit(), 0);
    const std::string text = help.Stdout();
    EXPECT_NE(text.find("Fault scenarios"), std::string::npos);
    // Read in an 80-column terminal, where a line of 80 would leave the cursor past the edge.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 80u) << line;
    }
}

struct MadeImage {
    std::vector<std::string> args;  // after --make-image FILE
    const char* checked;            // what kelvane-cli check prints of it
};

// What a user makes to try the updater: an image that check takes as a
// download would, the version as the updater shows it or as a number.
TEST(EmulatorImage, CheckTakesTheImageItMakes) {
    const std::string path = testing::TempDir() + "emulator-made-" + std::to_string(getpid());
    const std::vector<MadeImage> cases = {
        {{"--version", "1.03", "--blocks", "8"},
         "outcome: IMG_VALID\nversion: 1.03\nlength: 2048\nblocks: 8\ntrailer_sent: all\n"},
        {{"--blocks", "1", "--version", "0.01"},
         "outcome: IMG_VALID\nversion: 0.01\nlength: 256\nblocks: 1\ntrailer_sent: all\n"},
        {{"--version", "9999"},
         "outcome: IMG_VALID\nversion: 99.99\nlength: 16384\nblocks: 64\ntrailer_sent: all\n"},
    };
    for (const MadeImage& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        std::vector<std::string> args = {"--make-image", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EmulatorProcess make(args);
        EXPECT_EQ(make.Exit(), 0) << make.Stderr();
        EXPECT_NE(make.Stdout().find(path + ": "), std::string::npos);
        ChildProcess check(KV_CLI_PATH, {"check", path});
        EXPECT_EQ(check.Exit(), 0);
        EXPECT_EQ(check.Stdout(), c.checked);
        EXPECT_EQ(check.Stderr(), "");
    }
    std::remove(path.c_str());
}

TEST(EmulatorImage, TheEmulatorTakesItsImageInADownload) {
    const std::string path = testing::TempDir() + "emulator-made-" + std::to_string(getpid());
    EmulatorProcess make({"--make-image", path, "--version", "1.03", "--blocks", "8"});
    ASSERT_EQ(make.Exit(), 0) << make.Stderr();
    EmulatorProcess emulator({});
    const std::string port = emulator.FirstLine();
    ChildProcess download(KV_CLI_PATH, {"--port", port, "download", "--history", "", path});
    EXPECT_EQ(download.Exit(0, 20 * kPatienceMs), 0) << download.Stderr();
    EXPECT_NE(download.Stdout().find("verified: the device now reports 1.03"), std::string::npos);
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
    EXPECT_NE(emulator.Stdout().find("holds 8 blocks, version 1.03"), std::string::npos);
    std::remove(path.c_str());
}

// Two devices of one process, downloaded into at the same time at the line's
// pace: each takes its image as a device of its own would, and says so on a
// line that names its terminal.
TEST(EmulatorImage, EachUnitOfOneProcessTakesADownload) {
    const std::string path = testing::TempDir() + "emulator-units-" + std::to_string(getpid());
    EmulatorProcess make({"--make-image", path, "--version", "1.03", "--blocks", "8"});
    ASSERT_EQ(make.Exit(), 0) << make.Stderr();
    EmulatorProcess emulator({"--units", "2", "--pace"});
    const std::vector<std::string> ports = emulator.FirstLines(2);
    ASSERT_EQ(ports.size(), 2u) << emulator.Stderr();
    EXPECT_EQ(ports[0].rfind("pts/", 0), 0u) << ports[0];
    EXPECT_EQ(ports[1].rfind("pts/", 0), 0u) << ports[1];
    EXPECT_NE(ports[0], ports[1]);
    ChildProcess first(KV_CLI_PATH, {"--port", ports[0], "download", "--history", "", path});
    ChildProcess second(KV_CLI_PATH, {"--port", ports[1], "download", "--history", "", path});
    for (ChildProcess* download : {&first, &second}) {
        EXPECT_EQ(download->Exit(0, 20 * kPatienceMs), 0) << download->Stderr();
        EXPECT_NE(download->Stdout().find("verified: the device now reports 1.03"),
                  std::string::npos);
    }
    EXPECT_EQ(emulator.Exit(SIGTERM), 0);
    const std::string out = emulator.Stdout();
    const std::string err = emulator.Stderr();
    for (const std::string& port : ports) {
        EXPECT_NE(out.find(port + ": holds 8 blocks, version 1.03"), std::string::npos) << out;
        EXPECT_NE(err.find("qv7730-sim: " + port + ": "), std::string::npos) << err;
    }
    std::remove(path.c_str());
}

// A usage error writes no file.
TEST(EmulatorImage, BadArgumentsEndWithExitCode2AndNoFile) {
    const std::string path = testing::TempDir() + "emulator-unmade-" + std::to_string(getpid());
    const std::vector<std::vector<std::string>> cases = {
        {"--version", "1.03", "--blocks", "8"},  // no file named
        {path, "--blocks", "8"},                 // no version
        {path, "--version", "0.00"},             // no version a download takes
        {path, "--version", "100.00"},           //
        {path, "--version", "10000"},            //
        {path, "--version", "1.3"},              //
        {path, "--version", "1.03", "--blocks", "0"},
        {path, "--version", "1.03", "--blocks", "65536"},
        {path, "--version", "1.03", "--blocks", "8k"},
        {path, "--version", "1.03", "--blocks"},
        {path, "--version", "1.03", "--pace"},  // an option of the emulator
        {path, "--fault", "silent", "--version", "1.03"},
        {"", "--version", "1.03"},
    };
    for (const std::vector<std::string>& tail : cases) {
        std::vector<std::string> args = {"--make-image"};
        args.insert(args.end(), tail.begin(), tail.end());
        SCOPED_TRACE(testing::PrintToString(args));
        EmulatorProcess make(args);
        EXPECT_EQ(make.Exit(), 2);
        EXPECT_NE(make.Stderr().find("usage: qv7730-sim"), std::string::npos);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

TEST(EmulatorImage, AFileThatCannotBeWrittenEndsWithItsNameAndReason) {
    const std::string folder = testing::TempDir();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder + "no-such-folder/fw.bin", "No such file or directory"},
        {folder, "not a regular file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        EmulatorProcess make({"--make-image", path, "--version", "1.03"});
        EXPECT_EQ(make.Exit(), 1);
        const std::string error = make.Stderr();
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
