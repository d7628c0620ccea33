#include "platform/win32/win32_comm_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "link/serial_link.h"

namespace {

// No machine has this port; COM numbers go up to 255 and are handed out from 1.
constexpr char kMissingPort[] = "COM249";

TEST(Win32CommApi, PortThatDoesNotExistDoesNotOpen) {
    Win32CommApi api;
    EXPECT_EQ(api.PortPath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(api.OpenPort(api.PortPath(kMissingPort)), kInvalidCommHandle);

    CSerialLink link;  // the native backend
    EXPECT_EQ(link.Open(kMissingPort, 4800), SL_UNAVAILABLE);
    EXPECT_EQ(link.m_hComm, kInvalidCommHandle);
}

// After a failed second open the link configures, purges and reads the
// invalid handle; every call must fail harmlessly and report nothing read.
TEST(Win32CommApi, CallsOnTheInvalidHandleFailAndTransferNothing) {
    Win32CommApi api;
    EXPECT_FALSE(api.SetCommTimeouts(kInvalidCommHandle, CommTimeouts{50, 10, 50, 10, 50}));
    EXPECT_FALSE(api.SetupComm(kInvalidCommHandle, 4096, 4096));
    EXPECT_FALSE(api.PurgeComm(kInvalidCommHandle, kPurgeAll));
    CommState state;
    EXPECT_FALSE(api.GetCommState(kInvalidCommHandle, state));

    std::uint8_t byte = 0x55;
    std::uint32_t count = 99;
    EXPECT_FALSE(api.ReadFile(kInvalidCommHandle, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(byte, 0x55);
    count = 99;
    EXPECT_FALSE(api.WriteFile(kInvalidCommHandle, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
}

// The timed waits count on milliseconds; a counter in any other unit, or one
// that stands still, would make every wait end at once or never.
TEST(Win32CommApi, TickCounterCountsMilliseconds) {
    Win32CommApi api;
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t t0 = api.GetTickCount();
    api.Sleep(200);
    const std::uint32_t ticks = api.GetTickCount() - t0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Windows advances the counter in steps of up to about 16 ms.
    EXPECT_GE(ticks, 150u);
    EXPECT_NEAR(static_cast<double>(ticks), static_cast<double>(elapsed.count()), 40.0);
}

}  // namespace
