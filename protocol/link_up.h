#pragma once
// The link-up every job begins with: find the device by its beacon at 4800
// baud and wake it, reopen its port at 115200 baud, exchange the "SYN"
// greeting, purge both directions.

#include <cstdint>
#include <functional>

#include "link/serial_link.h"
#include "protocol/tokens.h"

enum class LinkUpStep {
    FindDevice,     // L1: beacon found, device woken, port closed
    OpenFullSpeed,  // L2: port reopened at 115200 baud (its result is not looked at)
    Greet,          // L3: "SYN" written
    CheckEcho,      // L4: "SYN" echoed
    Purge,          // L5: both directions purged
};

enum class LinkUpResult {
    Linked,
    NoPorts,     // the system lists no serial port
    NoBeacon,    // no listed port gave the beacon
    NoGreeting,  // the device did not echo the greeting in time
};

// Runs L1 to L5 on `link`. `answer` (at least 3 bytes) receives the echo; the
// comparison sees the bytes that came over whatever the buffer held, as the
// jobs rely on. `afterStep` runs after each step that succeeded, so a job can
// move its progress bar between steps.
LinkUpResult LinkUp(CSerialLink& link, std::uint8_t* answer,
                    const std::function<void(LinkUpStep)>& afterStep = {});

// Writes a three-byte command token as three one-byte writes; results not looked at.
void WriteToken(CSerialLink& link, const Token& token);
