// The ports of a watch: a unit that ended is told as gone once, whether its
// port went away or its beacon stopped.

#include <gtest/gtest.h>

#include "station/watched_ports.h"

namespace {

BeaconListen Heard(const std::string& port, bool beacon) {
    BeaconListen heard;
    heard.port = port;
    heard.opened = true;
    heard.beacon = beacon;
    return heard;
}

TEST(WatchedPorts, AnEndedUnitIsToldGoneOnceWhenItsBeaconStopsOrItsPortGoes) {
    WatchedPorts ports;
    ports.ToListen({"pts/1", "pts/2"}, true);
    EXPECT_TRUE(ports.Heard(Heard("pts/1", true), 0, true));
    EXPECT_TRUE(ports.Heard(Heard("pts/2", true), 0, true));
    ports.UnitEnded("pts/1", 5);
    ports.UnitEnded("pts/2", 5);

    // Still there: a beacon within the second.
    ports.ToListen({"pts/1", "pts/2"}, true);
    ports.Heard(Heard("pts/1", true), 5.5, true);
    ports.Heard(Heard("pts/2", false), 5.5, true);
    EXPECT_TRUE(ports.TakeLeft().empty());

    // pts/2 silent for a second; pts/1's port no longer listed.
    ports.Heard(Heard("pts/2", false), 6.1, true);
    ports.ToListen({"pts/2"}, true);
    EXPECT_EQ(ports.TakeLeft(), (std::vector<std::string>{"pts/2", "pts/1"}));
    EXPECT_TRUE(ports.TakeLeft().empty());

    // A free port's silence is nobody leaving.
    ports.ToListen({"pts/2"}, true);
    ports.Heard(Heard("pts/2", false), 9, true);
    EXPECT_TRUE(ports.TakeLeft().empty());
}

}  // namespace
