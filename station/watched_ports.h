#pragma once
// The ports of a watching station (`station --watch`) and what each is doing:
// free for a unit, serving one, or waiting for the unit it served to go away,
// so that a unit left plugged in after its download is never served twice.

#include <map>
#include <string>
#include <vector>

#include "cli/ports/port_listen.h"

class WatchedPorts {
  public:
    // Of the ports listed this round, those to listen on: the ones waiting
    // for their unit to go, and, when a unit may start, the free ones. Never
    // one whose unit's download is running. A waiting port no longer listed
    // has lost its unit and is free again.
    std::vector<std::string> ToListen(const std::vector<std::string>& listed, bool mayStart);
    // What the round heard on a port at `now` (seconds). True when a new
    // unit's beacon came on a free port and `mayTake`: the port then serves it.
    bool Heard(const BeaconListen& port, double now, bool mayTake);
    // The unit served on `port` has ended: the port waits for it to go away.
    void UnitEnded(const std::string& port, double now);
    // The ports whose ended unit went away since the last call, in the order it was seen.
    std::vector<std::string> TakeLeft();

  private:
    enum class State { free, serving, waitingForLeave };

    std::map<std::string, State> m_states;
    std::map<std::string, double> m_lastBeacon;  // of a waiting port, or its unit's end
    std::vector<std::string> m_left;             // for TakeLeft
};
