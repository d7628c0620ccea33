// A unit's process as the station runs it: one that does not stop in time is
// killed, and both systems report that alike, so that the station records the
// unit as interrupted on either; units left running are ended, not awaited.
#include "cli/system/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/station/unit_processes.h"

namespace {

// The program the tests below start: this test program, running only this,
// which does not end by itself within any test's time.
TEST(ChildProcess, DISABLED_RunsUntilKilled) {
    std::this_thread::sleep_for(std::chrono::hours(1));
}

const std::vector<std::string> kRunsUntilKilled{
    "--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcess.DISABLED_RunsUntilKilled"};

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
