#pragma once
// Replays what the host did on the device's line (the simulated backend's
// record of calls) against the protocol, from the host's side: every byte it
// writes must be the message the exchange calls for at that point, given what
// the device answered (the wake bytes after a beacon, the tokens, the count
// header, the block indices and blocks of the image in order, the ACK and NAK
// answers), written in the calls the protocol prescribes; where an answer
// calls for a message the host must send it; and every wait for an answer
// must end within its time-out plus one read's.
//
// It also says how each download ended as the line shows it, for comparing
// with what the dialog, the failure account and the command's verdict say.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_comm_api.h"

// How one exchange (from a walk for the beacon to the host's last message)
// ended on the line.
struct LineExchange {
    enum class Job { version, download, linkUp };
    Job job = Job::version;  // the job it belongs to, by the order the run's jobs come in
    int attempt = 1;         // of the version query, which tries twice
    enum class Command { none, version, download };
    Command command = Command::none;  // "VFW" or "UFW" written
    bool endAcknowledged = false;     // "END" written and the device's first answer was ACK
    // Where it stopped, in the failure names of a download ("no-beacon",
    // "no-greeting", "block-refused", ...); empty when END was acknowledged.
    std::string failedStep;
    std::optional<std::uint32_t> block;    // the block it stopped at, counted from 1
    std::optional<std::uint16_t> version;  // the version the host echoed, low byte first
    // Answers to block indices and blocks that were not ACK: each made the
    // host send again, or ended the download.
    std::uint32_t refusals = 0;
    bool countAgreed = false;  // the host took an echo of the block count with ACK
};

struct HostLineVerdict {
    std::string fault;  // empty when the host kept to the protocol
    std::vector<LineExchange> exchanges;
};

// What ran: the dialog's version query alone; the query, a download and,
// after a success, the query again; or probe's link-up, after which the host
// may stop.
enum class HostRun { version, download, linkUp };

// `image` is the file the downloads send; `port` the device's port name.
HostLineVerdict CheckHostLine(const std::vector<SimCall>& calls, const std::string& port,
                              const std::vector<std::uint8_t>& image, HostRun run);

// The longest a wait may last: `waitMs`, and a read of `count` bytes begun
// just before that ran out (10 ms a byte and 50 ms).
SimMicros WaitBound(std::uint32_t waitMs, std::uint32_t count);
