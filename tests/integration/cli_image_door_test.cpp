// kelvane-cli at the door: what `download` and `station` do with the image
// file before any device is woken. A file that is no regular file, one too
// long for a download, and one that changes while it is read are refused at
// once, and neither the reads then nor the look after the download can stall
// on a FIFO. A station's units send the station's own copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/blocks_sent.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

// A run that outlives this is stalled; the shell kills it, so that the test
// reports the stall rather than hang.
constexpr int kStallSeconds = 20;

class DoorFolder {
  public:
    DoorFolder()
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("kelvane-door-test-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path / "tmp");
    }
    ~DoorFolder() { std::filesystem::remove_all(m_path); }
    DoorFolder(const DoorFolder&) = delete;
    DoorFolder& operator=(const DoorFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// A Unix socket bound at `path`, for as long as the object lives.
class BoundSocket {
  public:
    explicit BoundSocket(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_bound = m_fd >= 0 &&
                  bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool Bound() const { return m_bound; }

  private:
    int m_fd;
    bool m_bound = false;
};

// kelvane-cli under bash (for its process substitution), killed when it stalls.
CliRun RunCliInBash(const std::string& args, const std::string& limits = "") {
    std::string script = limits + "exec timeout -s KILL " + std::to_string(kStallSeconds) + " " +
                         KV_CLI_PATH + " " + args + " 2>&1";
    std::string quoted = "'";
    for (const char c : script) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return RunProgram("bash", "-c " + quoted + "'", CliOutput::both);
}

std::string NotRegular(const std::string& path) {
    return "kelvane-cli: cannot read the image '" + path +
           "': it is not a regular file; name the image file itself";
}

// Each kind of file that is not a regular one gets one line and exit 1, with
// or without a history, before anything reads it: no device is looked for
// (the named port does not exist, and looking for it would say more), and
// nothing stalls on a FIFO that no program writes.
TEST(CliImageDoor, WhatIsNoRegularFileIsRefusedAtOnce) {
    const DoorFolder folder;
    const ImageFile image(8, 103);
    const std::string directory = folder.Path("folder.bin");
    std::filesystem::create_directory(directory);
    const std::string fifo = folder.Path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder.Path("socket.bin");
    const BoundSocket socket(socketPath);
    ASSERT_TRUE(socket.Bound());
    struct Kind {
        std::string image;  // as the shell reads it
        std::string says;
    };
    const std::vector<Kind> kinds{
        {directory, NotRegular(directory)},
        {fifo, NotRegular(fifo)},
        {"/dev/null", NotRegular("/dev/null")},
        {socketPath, NotRegular(socketPath)},
        // The shell hands over a pipe: never the digest of the empty input.
        {"<(cat " + image.Path() + ")", "': it is not a regular file; name the image file itself"},
    };
    const std::string history = folder.Path("history.jsonl");
    for (const Kind& kind : kinds) {
        for (const std::string& command :
             {std::string("download --history ") + history, std::string("download --history ''"),
              std::string("station --history ") + history}) {
            SCOPED_TRACE(command + " " + kind.image);
            const CliRun run = RunCliInBash("--port pts/999 " + command + " " + kind.image);
            EXPECT_EQ(run.status, 1) << run.out;
            ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
            EXPECT_NE(run.out.find(kind.says), std::string::npos) << run.out;
            EXPECT_EQ(FileText(history).find("\"image_sha256\":\"e3b0c442"), std::string::npos)
                << FileText(history);
        }
    }
}

// A program that waits to write into a FIFO goes on as soon as a reader opens
// it: while one waits, no command that takes an image opens the FIFO named
// as one, not even to see what it is.
TEST(CliImageDoor, AFifoIsNeverOpened) {
    const DoorFolder folder;
    const std::string fifo = folder.Path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& command :
         {std::string("--port pts/999 download --history '' "),
          std::string("--port pts/999 station --history '' "), std::string("check ")}) {
        SCOPED_TRACE(command);
        std::atomic<bool> opened{false};
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            opened = true;
            if (fd >= 0) {
                close(fd);
            }
        });
        // Time for the writer to be waiting in its open.
        std::this_thread::sleep_for(milliseconds(50));
        const CliRun run = RunCliInBash(command + fifo);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_FALSE(opened) << run.out;
        // A reader of the test's own lets the writer go.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        close(reader);
    }
}

// The sanitizers reserve terabytes of address space as a program starts, so
// a limit on it can only be set for a plain build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED_BUILD 1
#endif
#ifdef KV_SANITIZED_BUILD
constexpr const char* kSmallAddressSpace = "";
#else
constexpr const char* kSmallAddressSpace = "ulimit -v 200000; ";
#endif

// 512 MiB of a hole with a valid trailer: more blocks than a download counts.
// It is refused from its size, never read: under a 200 MB address space a
// read whole would fail.
TEST(CliImageDoor, AnImageTooLongIsRefusedFromItsSize) {
    const DoorFolder folder;
    const std::string path = folder.Path("huge.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp((512 << 20) - 6);
        out << "\x04\x01"
            << "ACFW";
    }
    for (const char* command : {"download", "station"}) {
        SCOPED_TRACE(command);
        const CliRun run = RunCliInBash(
            std::string("--port pts/999 ") + command + " --history '' " + path, kSmallAddressSpace);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out),
                  std::vector<std::string>{"kelvane-cli: a download refuses '" + path +
                                           "': it has 2097152 blocks of 256 bytes, and a "
                                           "download carries at most 65535 (an image must be "
                                           "shorter than 16 MiB); choose another file"});
    }
}

// Whole blocks, each ending in a trailer, appended to an image for as long as
// the object lives: at every moment the file is a valid image, but never the
// same one for long.
class Appender {
  public:
    explicit Appender(const std::string& path) : m_path(path) {
        m_thread = std::thread([this] {
            std::string block(250, '\x5a');
            block += "\x04\x01";
            block += "ACFW";
            std::ofstream out(m_path, std::ios::binary | std::ios::app);
            while (!m_stop) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                out.flush();
                ++m_blocks;
                // Slow enough that the file stays below the longest image for
                // seconds, often enough that a whole read never falls between
                // two writes.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        while (m_blocks < 16) {
            std::this_thread::yield();
        }
    }
    ~Appender() {
        m_stop = true;
        m_thread.join();
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

  private:
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_blocks{0};
    std::thread m_thread;
};

// No consistent copy of a file being written can be taken: the download stops
// before the device is woken and says why, rather than send the live file.
// So it does when the copy cannot be written (a temporary folder in which no
// folder can be made).
TEST(CliImageDoor, NoConsistentCopyStopsBeforeTheDeviceIsWoken) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const DoorFolder folder;
    // 14 MiB: its read takes milliseconds, during which the appender writes.
    const ImageFile image(56000, 103);
    struct Case {
        const char* name;
        bool growing;
        std::string tmpdir;
        std::string says;
    };
    const std::vector<Case> cases{
        {"growing", true, folder.Path("tmp"),
         "kelvane-cli: cannot read the image '" + image.Path() +
             "' whole: it changed while it was read; run the download again once nothing "
             "writes to it"},
        {"no copy", false, "/proc",
         "kelvane-cli: cannot make a private copy of the image '" + image.Path() + "': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Appender> appender;
        if (c.growing) {
            appender = std::make_unique<Appender>(image.Path());
        }
        CliProcess cli({"--port", device.Port(), "download", "--history", "", image.Path()},
                       CliProcessOptions{"", c.tmpdir, false});
        ASSERT_TRUE(cli.Started());
        EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Out() << cli.Err();
        appender.reset();
        EXPECT_EQ(cli.Out(), "");
        const std::vector<std::string> err = Lines(cli.Err());
        ASSERT_EQ(err.size(), 1u) << cli.Err();
        EXPECT_EQ(err[0].rfind(c.says, 0), 0u) << err[0];
        EXPECT_EQ(device.Output().find("holds "), std::string::npos) << device.Output();
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path("tmp")));
        std::ofstream(image.Path(), std::ios::binary | std::ios::trunc) << image.Bytes();
    }
    // The device was never woken: it still runs its old version.
    const CliRun version = RunCli("--port " + device.Port() + " version");
    EXPECT_EQ(version.out, "1.02\n");
}

// The user's file replaced by a FIFO while the download runs: the look after
// "Success Download!" does not stall on it; the result comes, with the
// warning that the file changed.
TEST(CliImageDoor, AFifoSwappedInDuringTheDownloadDoesNotStallItsEnd) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const DoorFolder folder;
    const ImageFile image(200, 260);
    const std::string history = folder.Path("history.jsonl");
    CliProcess cli({"--port", device.Port(), "download", "--history", history, image.Path()},
                   CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.Err().find("download: 10%") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(cli.Err().find("download: 10%"), std::string::npos) << cli.Out() << cli.Err();
    const std::string fifo = folder.Path("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(std::rename(fifo.c_str(), image.Path().c_str()), 0);

    EXPECT_EQ(cli.Wait(milliseconds(kStallSeconds * 1000)), 0) << cli.Out() << cli.Err();
    EXPECT_EQ(Lines(cli.Out()).back(), "verified: the device now reports 2.60, the image's version")
        << cli.Out();
    EXPECT_NE(
        cli.Err().find("kelvane-cli: warning: '" + image.Path() + "' changed during the download"),
        std::string::npos)
        << cli.Err();
    EXPECT_NE(FileText(history).find("\"result\":\"verified\""), std::string::npos)
        << FileText(history);
    std::filesystem::remove(image.Path());
}

// Every private file and folder of the program's in the temporary folder.
struct PrivateFiles {
    std::vector<std::string> folders;
    int files = 0;
};

PrivateFiles CountPrivateFiles(const std::string& tmpdir) {
    PrivateFiles found;
    for (const auto& own : std::filesystem::directory_iterator(tmpdir)) {
        if (own.path().filename().string().rfind("kelvane-", 0) != 0) {
            continue;
        }
        found.folders.push_back(own.path().filename().string());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(own.path())) {
            found.files += entry.is_regular_file() ? 1 : 0;
        }
    }
    return found;
}

// The station's units send the station's copies: one copy a running unit,
// in the station's one folder, as docs/station.md promises.
TEST(CliImageDoor, AStationKeepsOneCopyARunningUnit) {
    const DoorFolder folder;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    std::vector<std::string> args;
    // Late acknowledgements from the 11th block on hold all three units mid-download.
    for (int i = 0; i < 3; ++i) {
        devices.push_back(std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--fault", "block-ack-late:100,from=11"}));
        ASSERT_FALSE(devices.back()->Port().empty()) << devices.back()->Problem();
        args.insert(args.end(), {"--port", devices.back()->Port()});
    }
    const ImageFile image(60, 103);
    args.insert(args.end(), {"station", "--json", "--history", "", image.Path()});
    CliProcess cli(args, CliProcessOptions{"", folder.Path("tmp"), false});
    ASSERT_TRUE(cli.Started());
    const auto allSending = [&cli] { return SentAtLeast(cli.Out(), 12, 3); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allSending() && std::chrono::steady_clock::now() < deadline &&
           !cli.Wait(milliseconds(10))) {
    }
    ASSERT_TRUE(allSending()) << cli.Out() << cli.Err();
    const PrivateFiles found = CountPrivateFiles(folder.Path("tmp"));
    ASSERT_EQ(found.folders.size(), 1u) << testing::PrintToString(found.folders);
    EXPECT_EQ(found.folders[0].rfind("kelvane-station-", 0), 0u) << found.folders[0];
    EXPECT_EQ(found.files, 3);
    EXPECT_EQ(cli.Wait(kRunLimit), 0) << cli.Out() << cli.Err();
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("tmp")));
}

}  // namespace
