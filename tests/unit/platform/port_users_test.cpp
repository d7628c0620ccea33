// The /proc scan that finds another program on a port, replayed from small
// recorded /proc trees in a temporary folder: each process's descriptors are
// links to real device nodes (a pty of the test's own stands for the port),
// with the fdinfo the kernel shows for a pty master.

#include "platform/posix/port_users.h"
#include "platform/posix/walk_port_holders.h"

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr pid_t kSelf = 100;

// What a recorded descriptor refers to.
enum class Held {
    Port,              // the port (pts/K)
    PortMaster,        // pts/K's master, opened through /dev/ptmx
    PortMasterViaPts,  // pts/K's master, opened through /dev/pts/ptmx
    OtherPort,         // another pty's slave
    OtherMaster,       // another pty's master
    Null,              // /dev/null
    Socket,            // a link that resolves to no file
};

struct Descriptor {
    const char* process;  // the entry under /proc
    Held held;
};

class Pty {
  public:
    Pty() {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0)
            << std::error_code(errno, std::generic_category()).message();
        char name[64] = {};
        EXPECT_EQ(ttyname_r(slave_, name, sizeof name), 0);
        path_ = name;
        index_ = std::stoi(path_.substr(path_.rfind('/') + 1));
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Path() const { return path_; }
    int Index() const { return index_; }
    dev_t Device() const {
        struct stat node {};
        EXPECT_EQ(stat(path_.c_str(), &node), 0);
        return node.st_rdev;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    int index_ = -1;
};

class ProcTree : public testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(testing::TempDir()) /
                ("proc-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        Clear();
    }
    void TearDown() override { fs::remove_all(root_); }

    void Clear() {
        fs::remove_all(root_);
        fs::create_directories(root_);
        nextFd_ = 3;
    }

    void Record(const std::vector<Descriptor>& descriptors) {
        for (const Descriptor& d : descriptors) {
            const fs::path process = root_ / d.process;
            const std::string fd = std::to_string(nextFd_++);
            fs::create_directories(process / "fd");
            fs::create_directories(process / "fdinfo");
            fs::create_symlink(Target(d.held), process / "fd" / fd);
            std::ofstream info(process / "fdinfo" / fd);
            info << "pos:\t0\nflags:\t02100002\nmnt_id:\t23\nino:\t89\n";
            if (d.held == Held::PortMaster || d.held == Held::PortMasterViaPts) {
                info << "tty-index:\t" << port_.Index() << "\n";
            } else if (d.held == Held::OtherMaster) {
                info << "tty-index:\t" << other_.Index() << "\n";
            }
        }
    }

    bool PortUsed() { return PortUsedByAnotherProcess(root_, port_.Device(), kSelf); }

    std::string Target(Held held) const {
        switch (held) {
            case Held::Port:
                return port_.Path();
            case Held::PortMaster:
            case Held::OtherMaster:
                return "/dev/ptmx";
            case Held::PortMasterViaPts:
                return "/dev/pts/ptmx";
            case Held::OtherPort:
                return other_.Path();
            case Held::Null:
                return "/dev/null";
            case Held::Socket:
                return "socket:[81234]";
        }
        return {};
    }

    Pty port_;
    Pty other_;
    fs::path root_;
    int nextFd_ = 3;
};

TEST_F(ProcTree, AnotherProgramWithThePortOpenIsFoundButNotTheLinesFarEnd) {
    const struct {
        const char* what;
        std::vector<Descriptor> descriptors;
        bool used;
    } cases[] = {
        {"only this process holds it", {{"100", Held::Port}, {"100", Held::Port}}, false},
        {"another process holds it",
         {{"100", Held::Port}, {"200", Held::Null}, {"300", Held::Port}},
         true},
        {"the far end holds master and slave",
         {{"300", Held::PortMaster}, {"300", Held::Port}},
         false},
        {"the far end's master through /dev/pts/ptmx, after the slave",
         {{"300", Held::Port}, {"300", Held::PortMasterViaPts}},
         false},
        {"the far end of another pty holds this port",
         {{"300", Held::OtherMaster}, {"300", Held::Port}},
         true},
        {"the far end and another program",
         {{"300", Held::PortMaster}, {"300", Held::Port}, {"400", Held::Port}},
         true},
        {"other devices, a link to no file, the master alone",
         {{"300", Held::Null},
          {"300", Held::Socket},
          {"300", Held::OtherPort},
          {"400", Held::PortMaster}},
         false},
        {"entries that are no process", {{"self", Held::Port}, {"100x", Held::Port}}, false},
    };
    for (const auto& c : cases) {
        Clear();
        Record(c.descriptors);
        EXPECT_EQ(PortUsed(), c.used) << c.what;
    }
}

// Any user may name a process anything, escape sequences included: the
// holder's name comes back printable.
TEST_F(ProcTree, TheHoldersNameComesBackPrintable) {
    Record({{"300", Held::Port}});
    std::ofstream(root_ / "300" / "comm") << "\x1b]0;owned\x07vim\n";
    const std::optional<PortHolder> holder = ProcessHoldingPort(root_, port_.Device(), kSelf);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, 300);
    EXPECT_EQ(holder->name, "?]0;owned?vim");
}

// One look answers for every port: the walk over the ports reads each
// process's descriptors once, not once a port.
TEST_F(ProcTree, OneLookAnswersForEveryPort) {
    Record({{"300", Held::Port},
            {"400", Held::OtherMaster},
            {"400", Held::OtherPort},
            {"500", Held::OtherPort}});
    std::ofstream(root_ / "500" / "comm") << "minicom\n";
    const PortHolders look = PortHolders::Look(root_, kSelf);

    EXPECT_EQ(look.HolderOf(port_.Device())->pid, 300);
    const std::optional<PortHolder> other = look.HolderOf(other_.Device());
    ASSERT_TRUE(other.has_value()) << "the far end of the other pty is passed over";
    EXPECT_EQ(other->pid, 500);
    EXPECT_EQ(other->name, "minicom");
}

// The looks a walk takes, counted: each op is B(egin walk), E(nd walk),
// O(pen: who holds the port) or X (an open the system refused as busy).
TEST_F(ProcTree, AWalkLooksThroughTheProcessesAtMostOnce) {
    const struct {
        const char* what;
        const char* ops;
        bool heldBeforeTheWalk;  // else another program takes the port after the first look
        int looks;
    } cases[] = {
        {"opens outside a walk each look", "OOO", true, 3},
        {"a walk's opens share one look", "BOOOOE", true, 1},
        {"a walk that opens nothing does not look", "BE", true, 0},
        {"each walk looks again", "BOOEBOOE", true, 2},
        {"nested walks share the outer walk's look", "BBOEOE", true, 1},
        {"after the walk, opens look again", "BOOEO", true, 2},
        {"a busy port whose holder the walk's look names", "BOXOE", true, 1},
        {"a busy port first in the walk", "BXOE", false, 1},
        {"a busy port held since the walk's look", "BOXOXE", false, 2},
    };
    for (const auto& c : cases) {
        Clear();
        if (c.heldBeforeTheWalk) {
            Record({{"300", Held::Port}});
        }
        int looks = 0;
        WalkPortHolders holders([&] {
            ++looks;
            return PortHolders::Look(root_, kSelf);
        });
        for (const char* op = c.ops; *op != '\0'; ++op) {
            switch (*op) {
                case 'B':
                    holders.BeginWalk();
                    break;
                case 'E':
                    holders.EndWalk();
                    break;
                case 'O':
                    holders.HolderOf(port_.Device());
                    break;
                default:
                    if (!fs::exists(root_ / "300")) {
                        Record({{"300", Held::Port}});
                    }
                    const std::optional<PortHolder> holder = holders.HolderOfBusy(port_.Device());
                    ASSERT_TRUE(holder.has_value()) << c.what;
                    EXPECT_EQ(holder->pid, 300) << c.what;
                    break;
            }
        }
        EXPECT_EQ(looks, c.looks) << c.what;
    }
}

TEST_F(ProcTree, ProcessesWhoseDescriptorsCannotBeReadAreNotFound) {
    fs::create_directories(root_ / "300");
    EXPECT_FALSE(PortUsed());
    EXPECT_FALSE(PortUsedByAnotherProcess(root_ / "missing", port_.Device(), kSelf));
}

}  // namespace
