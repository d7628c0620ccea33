// A unit's process as the station runs it: one that does not stop in time is
// killed, and both systems report that alike, so that the station records the
// unit as interrupted on either.
#include "cli/system/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// The program the test below starts: this test program, running only this.
TEST(ChildProcess, DISABLED_RunsUntilKilled) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(ChildProcess, AKilledProgramEndsWithTheKilledStatus) {
    std::string problem;
    const std::unique_ptr<ChildProcess> child = ChildProcess::Start(
        OwnProgramPath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcess.DISABLED_RunsUntilKilled"},
        problem);
    ASSERT_NE(child, nullptr) << problem;
    child->Kill();
    EXPECT_EQ(child->Wait(), ChildProcess::kKilledStatus);
}

}  // namespace
