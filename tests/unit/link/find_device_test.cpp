/*
 * Checks how a CSerialLink finds the port a beaconing device is on, using a simulated comm API and
 * scripted peers so that waits run in virtual time. A test adds ports, calls FindDevice, then
 * reads the result code, m_szDevicePort and the API's call log, which gives the order of opens.
 * The link remembers where it last found the beacon, so several tests search twice and clear the
 * log in between to see the second search alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/discovery_bytes.h"
#include "link/serial_link.h"
#include "sim/sim_comm_api.h"
#include "sim/sim_peer.h"
#include "tests/support/scripted_peer.h"

namespace {

constexpr std::uint32_t kBaud = 4800;

// The link is declared last, so it is destroyed first, while the API it was built on still exists.
// The API gets raw pointers to the peers, which the fixture owns.
class FindDeviceTest : public ::testing::Test {
  protected:
    // A port whose far end sends `first` every 20 ms at 4800 baud, or nothing.
    void AddPort(const std::string& name, std::optional<std::uint8_t> first = {}) {
        // Each peer sits on the heap behind a unique_ptr, so the raw pointers held by the API and
        // byName stay valid when the vector grows.
        peers.push_back(std::make_unique<ScriptedPeer>());
        if (first) {
            peers.back()->Repeat(*first, kBaud, 20);
        }
        api.AddPort(name, peers.back().get());
        byName[name] = peers.back().get();
    }
    // Gives one name per OpenPort call, failed calls included. A port that opens shows up twice,
    // since the link configures it on a first handle and keeps a second; one that cannot be opened
    // shows up once.
    std::vector<std::string> OpenedPorts() const {
        std::vector<std::string> names;
        for (const SimCall& call : api.CallsTo("OpenPort")) {
            names.push_back(call.port);
        }
        return names;
    }

    SimCommApi api;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::map<std::string, ScriptedPeer*> byName;
    CSerialLink link{api};
};

TEST_F(FindDeviceTest, NoListedPortOpensNothingEvenWithARememberedPort) {
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_NO_PORTS);
    AddPort("COM1", BEACON);
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    api.SetListedPorts({});
    api.ClearCalls();
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_NO_PORTS);
    EXPECT_TRUE(OpenedPorts().empty());
    EXPECT_STREQ(link.m_szDevicePort, "COM1");
}

TEST_F(FindDeviceTest, WalksThePortsInListOrderAndWakesTheDeviceWhereTheBeaconIs) {
    AddPort("COM1");              // silent
    AddPort("COM2", 0x00);        // noise: a wrong first byte
    api.ListMissingPort("COM7");  // listed, cannot be opened
    AddPort("COM3", BEACON);
    const SimMicros start = api.Now();

    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);

    EXPECT_STREQ(link.m_szDevicePort, "COM3");
    // COM7 appears once because its first open fails, and the walk still goes on to COM3.
    EXPECT_EQ(OpenedPorts(),
              (std::vector<std::string>{"COM1", "COM1", "COM2", "COM2", "COM7", "COM3", "COM3"}));
    EXPECT_EQ(link.m_hComm, kInvalidCommHandle);
    EXPECT_EQ(byName["COM3"]->received, (std::vector<std::uint8_t>{WAKE, WAKE, WAKE}));
    EXPECT_EQ(byName["COM1"]->received, std::vector<std::uint8_t>{});
    EXPECT_EQ(api.PortState("COM3").BaudRate, kBaud);
    // The wake bytes follow the beacon at once and the port is closed right after them.
    const auto& calls = api.Calls();
    // The backward search stops at the last ReadFile, the one that got the beacon. base() of a
    // reverse iterator points one call further on, which is where the forward scan has to start.
    auto it = std::find_if(calls.rbegin(), calls.rend(),
                           [](const SimCall& c) { return c.op == "ReadFile"; });
    std::vector<std::string> after;
    for (auto fwd = it.base(); fwd != calls.end(); ++fwd) {
        if (fwd->op != "GetTickCount") {
            after.push_back(fwd->op);
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"WriteFile", "WriteFile", "WriteFile", "PurgeComm",
                                               "CloseHandle"}));
    // The silent port cost its 100 ms wait plus one read time-out.
    EXPECT_GE(api.Now() - start, 100 * kMs);
    // COM1 may take 160 ms, as a 60 ms read begun before the 100 ms are up runs past them. The
    // other 40 ms leave room for the first bytes of COM2 and COM3, each sent every 20 ms.
    EXPECT_LE(api.Now() - start, 160 * kMs + 40 * kMs);
}

TEST_F(FindDeviceTest, RememberedPortIsTriedFirstAndAloneWhileItAnswers) {
    AddPort("COM1", BEACON);
    AddPort("COM2", BEACON);
    AddPort("COM3", BEACON);
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    ASSERT_STREQ(link.m_szDevicePort, "COM1");

    // The device moves to COM3: its beacon alone is left on the line.
    byName["COM1"]->Repeat(0, kBaud, 0);
    byName["COM2"]->Repeat(0, kBaud, 0);
    // The remembered COM1 is silent now, so the search falls back to the list and the new find
    // replaces the old one.
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_STREQ(link.m_szDevicePort, "COM3");

    api.ClearCalls();
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM3", "COM3"}));
    EXPECT_EQ(api.CallsTo("ListPorts").size(), 1u);  // the list is read at every call
}

TEST_F(FindDeviceTest, DeviceGoneEverywhereTriesTheRememberedPortTwiceAndLeavesTheLastOpen) {
    AddPort("COM1");
    AddPort("COM2", BEACON);
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    byName["COM2"]->Repeat(0, kBaud, 0);
    api.ClearCalls();

    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_UNAVAILABLE);
    // COM2 is tried first as the remembered port and again at its place in the list.
    EXPECT_EQ(OpenedPorts(),
              (std::vector<std::string>{"COM2", "COM2", "COM1", "COM1", "COM2", "COM2"}));
    EXPECT_STREQ(link.m_szDevicePort, "COM2");
    // A failed search leaves its last handle open, so the port stays held until the link is closed
    // or opened anew.
    EXPECT_NE(link.m_hComm, kInvalidCommHandle);
}

TEST_F(FindDeviceTest, TwentySilentPortsAndASilentRememberedPortCostTwentyOneWaits) {
    AddPort("COM1", BEACON);
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    byName["COM1"]->Repeat(0, kBaud, 0);
    for (int i = 2; i <= 20; ++i) {
        AddPort("COM" + std::to_string(i));
    }
    api.ClearCalls();
    const SimMicros start = api.Now();
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_UNAVAILABLE);
    const SimMicros elapsed = api.Now() - start;
    // One try for the remembered COM1 and twenty for the list, COM1 among them, make 21 tries of
    // two opens each.
    EXPECT_EQ(OpenedPorts().size(), 2u * 21u);
    EXPECT_GE(elapsed, 21 * 100 * kMs);
    // At 100 to 160 ms a try, the whole search takes 2100 to 3360 ms.
    EXPECT_LE(elapsed, 21 * 160 * kMs);
}

TEST_F(FindDeviceTest, EarlierListedBeaconWinsUnlessTheOtherIsRemembered) {
    AddPort("COM1", BEACON);
    AddPort("COM2", BEACON);
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_STREQ(link.m_szDevicePort, "COM1");

    CSerialLink other(api);
    // Listing COM2 alone makes the second link remember it, so it wins later although COM1 comes
    // first in the full list.
    api.SetListedPorts({"COM2"});
    ASSERT_EQ(other.FindDevice(BEACON, kBaud), SL_OK);
    api.SetListedPorts({"COM1", "COM2"});
    ASSERT_EQ(other.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_STREQ(other.m_szDevicePort, "COM2");
}

TEST_F(FindDeviceTest, NamesTooLongForASlotAreSkippedNotCut) {
    AddPort("COM123456789", BEACON);  // cut to 9 characters it would name COM123456
    AddPort("COM123456");
    AddPort("COM2", BEACON);
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_STREQ(link.m_szDevicePort, "COM2");
    EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM123456", "COM123456", "COM2", "COM2"}));
    // A skipped name uses up no slot, so the first name that fits lands in slot 0.
    EXPECT_STREQ(link.PortSlot(0), "COM123456");
    EXPECT_STREQ(link.PortSlot(1), "COM2");
}

// Unlike a system that lists no port (above), the remembered port is still tried.
TEST_F(FindDeviceTest, PortsAllTooLongForASlotAreUnavailableNotAbsent) {
    api.ListMissingPort("COM1000000000");
    api.ListMissingPort("COM123456789");
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_UNAVAILABLE);
    EXPECT_TRUE(OpenedPorts().empty());
    EXPECT_EQ(link.ListedPortCount(), 0u);

    AddPort("COM1", BEACON);
    api.SetListedPorts({"COM1"});
    ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    byName["COM1"]->Repeat(0, kBaud, 0);
    api.SetListedPorts({"COM123456789"});
    api.ClearCalls();
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_UNAVAILABLE);
    EXPECT_EQ(OpenedPorts(), (std::vector<std::string>{"COM1", "COM1"}));
    EXPECT_STREQ(link.m_szDevicePort, "COM1");
}

TEST_F(FindDeviceTest, PortsBeyondTheTwentySlotsAreStillWalked) {
    for (int i = 1; i <= 24; ++i) {
        AddPort("COM" + std::to_string(i),
                i == 23 ? std::optional<std::uint8_t>(BEACON) : std::nullopt);
    }
    EXPECT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
    EXPECT_STREQ(link.m_szDevicePort, "COM23");
    // The count runs on past the slots: COM21 to COM24 are counted, while the last slot still
    // holds the twentieth name.
    EXPECT_EQ(link.ListedPortCount(), 24u);
    EXPECT_STREQ(link.PortSlot(CSerialLink::kPortSlots - 1), "COM20");
}

// The first search finds the beacon on pts/4 in both modes. In the second, the POSIX link goes
// straight to pts/4, while the Windows one starts at the head of the list with pts/1, as the
// remembered name does not begin with C.
TEST(FindDeviceRememberedPortRule, WindowsTriesOnlyCNamesFirstPosixAnyName) {
    for (const bool posix : {false, true}) {
        SimCommApi api(posix);
        ScriptedPeer silent;
        ScriptedPeer device;
        device.Repeat(BEACON, kBaud, 20);
        api.AddPort("pts/1", &silent);
        api.AddPort("pts/4", &device);
        CSerialLink link(api);
        ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
        api.ClearCalls();
        ASSERT_EQ(link.FindDevice(BEACON, kBaud), SL_OK);
        const auto opens = api.CallsTo("OpenPort");
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(opens.front().port, posix ? "pts/4" : "pts/1") << "posix=" << posix;
    }
}

}  // namespace
