#pragma once
// Which ports carry the device's beacon, found without writing a byte: every
// port is opened at the beacon's speed and listened to, all at once, so that
// sixteen ports take as long as one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/comm_api.h"

struct BeaconListen {
    std::string port;
    std::optional<std::string> skipped;  // why discovery leaves this name alone; not opened
    bool opened = false;
    OpenFailure failure;           // when it did not open
    std::string reason;            // the system's text when it did not open
    bool beacon = false;           // the device's beacon came
    std::uint32_t otherBytes = 0;  // bytes heard that were not the beacon
};

// Listens on each of `ports` for up to `ms` milliseconds at 4800 baud, each on
// a thread of its own, and ends as soon as every port has heard the beacon or
// its time is up. A port another program holds is not touched (its open is
// refused before anything of its line changes). Results in the order of `ports`.
std::vector<BeaconListen> ListenForBeacons(CommApi& api, const std::vector<std::string>& ports,
                                           std::uint32_t ms);
