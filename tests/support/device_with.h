#pragma once
// A device model's options from fault scenario texts ("dat-wrong",
// "block-ack-nak,times=4"), as the emulator takes them on its command line;
// a text that does not parse fails the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/fault_scenario.h"

inline DeviceOptions DeviceWith(const std::vector<std::string>& scenarios,
                                std::uint16_t version = 102) {
    DeviceOptions options;
    options.version = version;
    for (const std::string& scenario : scenarios) {
        std::string error;
        const auto fault = ParseFault(scenario, &error);
        EXPECT_TRUE(fault) << scenario << ": " << error;
        if (fault) {
            options.faults.push_back(*fault);
        }
    }
    return options;
}
