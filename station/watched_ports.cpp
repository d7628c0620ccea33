/*
 * Keeps a state for each port and moves it from free to serving to waiting and back to free. A
 * round calls ToListen for the ports to open, then Heard with what came from each; UnitEnded
 * starts the wait for the unit to leave. Both ToListen and Heard can free a port, and each notes
 * it for TakeLeft.
 */
#include "station/watched_ports.h"

#include <algorithm>
#include <utility>

namespace {

// The beacon comes many times a second: a unit silent for a second has gone.
constexpr double kAwaySeconds = 1.0;

}  // namespace

std::vector<std::string> WatchedPorts::ToListen(const std::vector<std::string>& listed,
                                                bool mayStart) {
    std::vector<std::string> listen;
    for (const std::string& port : listed) {
        // A port seen for the first time is added here as free.
        const State state = m_states[port];
        if (state == State::waitingForLeave || (state == State::free && mayStart)) {
            listen.push_back(port);
        }
    }
    // Only waiting ports are freed: a serving port that drops out of the list stays serving until
    // UnitEnded.
    for (auto& [port, state] : m_states) {
        if (state == State::waitingForLeave &&
            std::find(listed.begin(), listed.end(), port) == listed.end()) {
            state = State::free;
            m_left.push_back(port);
        }
    }
    return listen;
}

bool WatchedPorts::Heard(const BeaconListen& port, double now, bool mayTake) {
    State& state = m_states[port.port];
    if (port.skipped || state == State::serving) {
        return false;
    }
    if (state == State::waitingForLeave) {
        if (port.beacon) {
            // With the last beacon at 10.0, an open port silent at 10.9 still waits and at 11.0 is
            // free. A port that is gone is freed at once, while any other failure to open proves
            // nothing and changes nothing.
            m_lastBeacon[port.port] = now;
        } else if ((!port.opened && port.failure.fault == OpenFault::notFound) ||
                   (port.opened && now - m_lastBeacon[port.port] >= kAwaySeconds)) {
            state = State::free;
            m_left.push_back(port.port);
        }
        return false;
    }
    if (!port.beacon || !mayTake) {
        return false;
    }
    state = State::serving;
    return true;
}

void WatchedPorts::UnitEnded(const std::string& port, double now) {
    const auto found = m_states.find(port);
    if (found != m_states.end()) {
        found->second = State::waitingForLeave;
        // Silence is counted from the end of the download, as no beacon was noted while it ran.
        m_lastBeacon[port] = now;
    }
}

std::vector<std::string> WatchedPorts::TakeLeft() {
    return std::exchange(m_left, {});
}
