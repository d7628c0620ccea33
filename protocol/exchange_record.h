#pragma once
// How one exchange with the device went, as the line showed it: the ports its
// link-up walked and how each went, then how far the host got in the version
// query or the download, and what the device last answered. The jobs report
// nothing of this themselves; ExchangeRecorder reads it off the line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/comm_api.h"

// One port the walk for the beacon tried.
struct PortListen {
    std::string port;
    OpenFailure failure;           // fault none when it opened
    std::string reason;            // the system's text when it did not open
    std::uint32_t listenedMs = 0;  // how long it was open at the walk's speed
    bool beacon = false;           // the device answered here
};

// The host's last message on the device's port, and so what it waits for.
enum class ExchangeStage : std::uint8_t {
    walking,           // listening for the beacon
    reopened,          // the device's port is open at full speed; nothing written
    greeting,          // "SYN" written, its echo awaited
    linked,            // the echo was taken; no command yet
    versionRequested,  // "VFW" written, "DAT" awaited
    versionRefused,    // "DAT" came wrong: NAK written
    versionAwaited,    // ACK written, the two version bytes awaited
    versionEchoed,     // the version echoed, its ACK awaited
    updateRequested,   // "UFW" written, the update answer awaited
    updateRefused,     // the update answer came wrong: NAK written
    readyAwaited,      // the answer taken with ACK, "RDY" awaited
    countHeader,       // a count header written, its echo awaited
    countRefused,      // a wrong echo answered with NAK, the next header to come
    countVerdict,      // the echo taken (or a fifth refused), the device's byte awaited
    blockIndex,        // a block index written, its ACK awaited
    blockData,         // a block written, its checksum to follow
    block,             // a block and its checksum written, its ACK awaited
    ending,            // "END" written, its ACK awaited
};

struct ExchangeRecord {
    bool portsListed = false;
    std::vector<PortListen> walk;             // in the order first tried
    std::optional<std::string> devicePort;    // where the beacon was answered
    std::optional<PortListen> reopenFailure;  // the device's port did not open at full speed
    ExchangeStage stage = ExchangeStage::walking;
    // The first byte the device sent after the host's last message, if any.
    std::optional<std::uint8_t> answer;
    std::vector<std::uint8_t> updateAnswer;  // what came for "UFW"
    bool portLost = false;                   // a read or write on the device's port failed
    bool download = false;                   // "UFW" was written: a download, not a version query

    // The download, once its count header went out.
    std::uint32_t blockCount = 0;  // as the count header carried it
    int countHeaders = 0;          // count headers written
    int countWrongEchoes = 0;      // of them echoed wrong (NAK written)
    bool countAgreed = false;      // the host took an echo (ACK written)
    std::uint32_t block = 0;       // the block of the last index or block written, from 0
    int sendings = 0;              // how often that index, or that block, went out
    std::uint32_t blocksAcknowledged = 0;
    std::uint32_t refusals = 0;      // answers to indices and blocks that were not ACK
    std::uint32_t blocksResent = 0;  // blocks whose index or data went out more than once

    // Whether the device had begun to take blocks: it may hold part of an image.
    bool BlocksBegun() const { return download && stage >= ExchangeStage::blockIndex; }
    // Whether count headers went out but the host never took an echo: after
    // the last wrong one the exchange goes on without an agreed count.
    bool CountNeverAgreed() const { return countHeaders > 0 && !countAgreed; }
};
