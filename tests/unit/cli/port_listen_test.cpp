/*
 * Checks ListenForBeacons against a fake serial backend that holds back reads until all its ports
 * have been open at once. A name's index serves as its handle, so what OpenPort returns decides
 * what ReadFile later delivers. One mutex guards the open counts and the read flags, and a
 * condition variable wakes waiting reads when another port opens. The first test checks
 * concurrency and order, the second ports that are skipped or do not open.
 */
#include "cli/ports/port_listen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/discovery_bytes.h"

namespace {

// Ports whose first read waits until every port is open at once: a listen
// that took the ports one after another would never get there (it gives up
// after a few seconds and the test sees it). Even ports then carry the beacon;
// odd ones one stray byte and then silence. The clock moves 10 ms a call.
class GatedPorts final : public CommApi {
  public:
    explicit GatedPorts(std::vector<std::string> names) : m_names(std::move(names)) {}

    std::size_t MostOpenAtOnce() const { return m_mostOpen; }

    std::string PortPath(const char* name) override { return name; }
    CommHandle OpenPort(const std::string& path) override {
        const std::lock_guard lock(m_mutex);
        // The index is the handle: COM1 is 0, which ReadFile takes as even and answers with the
        // beacon, while COM2 is 1 and gets 0x55.
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == path) {
                ++m_open;
                // The peak stays when a port closes, so a slow reader still finds the gate open
                // after others have finished.
                m_mostOpen = std::max(m_mostOpen, m_open);
                m_changed.notify_all();
                return i;
            }
        }
        return kInvalidCommHandle;
    }
    bool GetCommState(CommHandle, CommState&) override { return true; }
    bool SetCommState(CommHandle, const CommState&) override { return true; }
    bool SetCommTimeouts(CommHandle, const CommTimeouts&) override { return true; }
    bool SetupComm(CommHandle, std::uint32_t, std::uint32_t) override { return true; }
    bool PurgeComm(CommHandle, std::uint32_t) override { return true; }
    bool RequestLowLatency(CommHandle) override { return false; }
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t, std::uint32_t* received) override {
        *received = 0;
        std::unique_lock lock(m_mutex);
        // Waiting releases the mutex; otherwise no other thread could get through OpenPort to
        // raise the peak. After three seconds the read goes on anyway, so a sequential listen
        // fails the peak check instead of hanging.
        m_changed.wait_for(lock, std::chrono::seconds(3),
                           [this] { return m_mostOpen == m_names.size(); });
        if (m_read.size() < m_names.size()) {
            m_read.resize(m_names.size());
        }
        // One byte a handle: later reads succeed with received left at 0, which means silence and
        // not an error.
        if (!m_read[h]) {
            m_read[h] = true;
            *static_cast<std::uint8_t*>(buffer) = h % 2 == 0 ? BEACON : 0x55;
            *received = 1;
        }
        return true;
    }
    bool WriteFile(CommHandle, const void*, std::uint32_t, std::uint32_t*) override {
        ADD_FAILURE() << "a listen wrote to a port";
        return false;
    }
    bool CloseHandle(CommHandle) override {
        const std::lock_guard lock(m_mutex);
        --m_open;
        return true;
    }
    // Atomic because several listening threads may ask at once. 1000 ms on this clock pass in 100
    // calls.
    std::uint32_t GetTickCount() override { return m_tick += 10; }
    void Sleep(std::uint32_t) override {}
    std::vector<std::string> ListPorts() override { return m_names; }
    bool TriesRememberedPortFirst(const char*) override { return false; }
    std::string LastErrorText() override { return "The system cannot find the file specified"; }
    OpenFailure LastOpenFailure() override { return {OpenFault::notFound, {}, {}}; }

  private:
    std::vector<std::string> m_names;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_open = 0;
    std::size_t m_mostOpen = 0;
    std::vector<bool> m_read;
    std::atomic<std::uint32_t> m_tick{0};
};

TEST(PortListen, ListensOnEveryPortAtOnceAndKeepsTheirOrder) {
    const std::vector<std::string> names = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    GatedPorts api(names);
    const std::vector<BeaconListen> results = ListenForBeacons(api, names, 1000);
    EXPECT_EQ(api.MostOpenAtOnce(), names.size());
    ASSERT_EQ(results.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i].port, names[i]);
        EXPECT_TRUE(results[i].opened);
        EXPECT_EQ(results[i].beacon, i % 2 == 0);
        // The beacon is not counted among the other bytes: COM1 expects 0, COM2 expects 1 for its
        // 0x55.
        EXPECT_EQ(results[i].otherBytes, i % 2 == 0 ? 0u : 1u);
    }
}

TEST(PortListen, SkipsWhatDiscoverySkipsAndSaysWhyAPortDidNotOpen) {
    // Only COM1 can be opened here; COM9 gets the invalid handle, with notFound as the fault.
    GatedPorts api({"COM1"});
    const std::vector<BeaconListen> results =
        ListenForBeacons(api, {"COM1", "verylongportname", "COM9"}, 1000);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].beacon);
    EXPECT_FALSE(results[1].opened);
    EXPECT_EQ(results[1].skipped, "name longer than 9 characters");
    EXPECT_FALSE(results[2].opened);
    EXPECT_FALSE(results[2].skipped);
    EXPECT_EQ(results[2].failure.fault, OpenFault::notFound);
}

}  // namespace
