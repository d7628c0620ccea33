// The headless message queue with real threads: posted and sent calls run in
// the order they came, a post never waits, and a posted call is taken without
// anyone waking the UI thread for it.

#include "framework/headless/ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the UI thread's side until `done` is set, as the modal loop does.
void ServeUntil(UiQueue& queue, const std::atomic<bool>& done) {
    while (!done) {
        if (!queue.RunOne([] {})) {
            queue.Wait();
        }
    }
}

TEST(UiQueue, PostedAndSentCallsRunInTheOrderTheyCame) {
    UiQueue queue;
    std::vector<int> ran;  // touched on the UI thread only
    std::atomic<bool> done{false};
    std::vector<int> seenBySend;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            queue.Post([&ran, i] { ran.push_back(i); });
            if (i % 50 == 49) {
                // A sent call returns only after every earlier post ran.
                queue.Send([&] { seenBySend.push_back(static_cast<int>(ran.size())); });
            }
        }
        queue.Send([&] { done = true; });
    });
    ServeUntil(queue, done);
    worker.join();
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(seenBySend, (std::vector<int>{50, 100, 150, 200}));
}

TEST(UiQueue, PostsDoNotWaitForTheUiThread) {
    UiQueue queue;
    int ran = 0;
    // Nothing serves the queue while the worker posts: it must still return.
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            queue.Post([&ran] { ++ran; });
        }
    });
    worker.join();
    while (queue.RunOne([] {})) {
    }
    EXPECT_EQ(ran, 1000);
}

TEST(UiQueue, AWaitingUiThreadTakesAPostNobodyWokeItFor) {
    UiQueue queue;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread ui([&] { ServeUntil(queue, done); });
    // Posts a batch interval apart and closer than that: the first of each
    // close pair wakes the UI thread, the second is left to its own timed wait.
    // Either way every one is taken with no Wake and no later call.
    for (int round = 0; round < 3; ++round) {
        const int before = taken;
        queue.Post([&] { ++taken; });
        queue.Post([&] { ++taken; });
        while (taken < before + 2) {
            std::this_thread::yield();
        }
    }
    queue.Post([&] { done = true; });
    ui.join();
    EXPECT_EQ(taken, 6);
}

}  // namespace
