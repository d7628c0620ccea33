#include "cli/system/interrupt_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// The console runs its control handler on a thread of its own, and removing
// the handler does not wait for one already running: the dialog's owner takes
// it away from the handlers, and that must wait for a handler closing it.
TEST(InterruptTarget, TakingTheObjectAwayWaitsForAHandlerActingOnIt) {
    int dialog = 0;
    InterruptTarget<int> target;
    target.Set(&dialog);
    std::promise<void> acting;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> actionEnded{false};
    std::thread handler([&] {
        target.Act([&](int& object) {
            acting.set_value();
            released.wait();
            object = 1;
            actionEnded = true;
        });
    });
    acting.get_future().wait();

    std::promise<void> takenAway;
    std::future<void> taken = takenAway.get_future();
    std::thread owner([&] {
        target.Set(nullptr);
        takenAway.set_value();
    });
    // Only a bound on how long a wrong target would take to return: a right
    // one never returns before the release, however busy the machine.
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    taken.wait();
    EXPECT_TRUE(actionEnded);
    handler.join();
    owner.join();

    // A handler that comes later finds nothing to act on.
    EXPECT_FALSE(target.Act([](int& object) { object = 2; }));
    EXPECT_EQ(dialog, 1);
}

}  // namespace
