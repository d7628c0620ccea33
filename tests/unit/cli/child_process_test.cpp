// A unit's process as the station runs it: one that does not stop in time is
// killed, and both systems report that alike, so that the station records the
// unit as interrupted on either; units left running are ended, not awaited;
// and a unit ends with a station that is killed outright.
#include "cli/system/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/unit_processes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The program the tests below start: this test program, running only this,
// which does not end by itself within any test's time.
TEST(ChildProcess, DISABLED_RunsUntilKilled) {
    std::this_thread::sleep_for(std::chrono::hours(1));
}

const std::vector<std::string> kRunsUntilKilled{
    "--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcess.DISABLED_RunsUntilKilled"};

const std::string kSaysItsId = "process id: ";

TEST(ChildProcess, DISABLED_SaysItsIdThenRunsUntilKilled) {
#ifdef _WIN32
    std::cout << kSaysItsId << GetCurrentProcessId() << std::endl;
#else
    std::cout << kSaysItsId << getpid() << std::endl;
#endif
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// Starts the one above, passes its line on, and runs until killed.
TEST(ChildProcess, DISABLED_StartsAProgramAndSaysItsId) {
    std::string problem;
    const std::unique_ptr<ChildProcess> child =
        ChildProcess::Start(OwnProgramPath(),
                            {"--gtest_also_run_disabled_tests",
                             "--gtest_filter=ChildProcess.DISABLED_SaysItsIdThenRunsUntilKilled"},
                            problem);
    ASSERT_NE(child, nullptr) << problem;
    std::string line;
    while (child->ReadLine(line)) {
        if (line.rfind(kSaysItsId, 0) == 0) {
            std::cout << line << std::endl;
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::hours(1));
}

// Another program's process, watched from the moment it is found, so that
// its number given to a new process after it has ended changes nothing.
class WatchedProcess {
  public:
    explicit WatchedProcess(unsigned long id) {
#ifdef _WIN32
        m_process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
#else
        m_process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
#endif
    }
    ~WatchedProcess() {
        if (!Watched()) {
            return;
        }
#ifdef _WIN32
        TerminateProcess(m_process, 1);
        CloseHandle(m_process);
#else
        syscall(SYS_pidfd_send_signal, m_process, SIGKILL, nullptr, 0);
        close(m_process);
#endif
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

#ifdef _WIN32
    bool Watched() const {
        return m_process != nullptr;
    }
    bool EndsWithin(std::chrono::milliseconds limit) const {
        return WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
#else
    bool Watched() const {
        return m_process >= 0;
    }
    bool EndsWithin(std::chrono::milliseconds limit) const {
        pollfd ended{m_process, POLLIN, 0};
        return poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    }
#endif

  private:
#ifdef _WIN32
    HANDLE m_process = nullptr;
#else
    int m_process = -1;
#endif
};

// A station killed outright, or crashed, takes its units with it: none runs
// on unrecorded, holding its port.
TEST(ChildProcess, AProgramEndsWithTheProgramThatStartedIt) {
    std::string problem;
    const std::unique_ptr<ChildProcess> parent =
        ChildProcess::Start(OwnProgramPath(),
                            {"--gtest_also_run_disabled_tests",
                             "--gtest_filter=ChildProcess.DISABLED_StartsAProgramAndSaysItsId"},
                            problem);
    ASSERT_NE(parent, nullptr) << problem;
    std::string line;
    while (parent->ReadLine(line) && line.rfind(kSaysItsId, 0) != 0) {
    }
    ASSERT_EQ(line.rfind(kSaysItsId, 0), 0u) << line;
    const WatchedProcess child(std::stoul(line.substr(kSaysItsId.size())));
    ASSERT_TRUE(child.Watched());
    EXPECT_FALSE(child.EndsWithin(std::chrono::milliseconds(0)));
    parent->Kill();
    parent->Wait();
    EXPECT_TRUE(child.EndsWithin(std::chrono::seconds(30)));
}

// The station says why a unit's program did not start.
TEST(ChildProcess, AProgramThatCannotStartIsSaidWithTheSystemsReason) {
    std::string problem;
    const std::string missing = OwnProgramPath() + "-missing";
    EXPECT_EQ(ChildProcess::Start(missing, {}, problem), nullptr);
    EXPECT_FALSE(problem.empty());
}

TEST(ChildProcess, AKilledProgramEndsWithTheKilledStatus) {
    std::string problem;
    const std::unique_ptr<ChildProcess> child =
        ChildProcess::Start(OwnProgramPath(), kRunsUntilKilled, problem);
    ASSERT_NE(child, nullptr) << problem;
    child->Kill();
    EXPECT_EQ(child->Wait(), ChildProcess::kKilledStatus);
}

// Left with units still running (something threw out of the station's run),
// the units are ended before their readers are awaited: this test would
// otherwise wait for its unit for an hour.
TEST(UnitProcesses, UnitsStillRunningAreEndedBeforeTheirReadersAreAwaited) {
    std::string problem;
    {
        UnitProcesses units;
        ASSERT_TRUE(units.Start(0, OwnProgramPath(), kRunsUntilKilled, problem)) << problem;
        ASSERT_TRUE(units.Start(1, OwnProgramPath(), kRunsUntilKilled, problem)) << problem;
        EXPECT_EQ(units.Running(), 2u);
    }
}

}  // namespace
