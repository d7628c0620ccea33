/*
 * Queues a user's steps on the simulated dialog, runs it to its end and turns the recorded calls
 * and events into short text a test can compare. Nothing happens until PressStartAndRun(), so the
 * path and any action before "Start" must be queued first. That run notes how long the harness's
 * logs were at the press, and the accessors for calls and events cut the logs there. The state
 * left by the job is taken in the last queued step, while the dialog still exists.
 */
#include "tests/unit/protocol/download_session.h"

#include <cstdio>

#include "firmware/image_layout.h"
#include "framework/file.h"
#include "protocol/tokens.h"
#include "res/resource.h"

namespace {

std::string Hex(std::uint8_t byte) {
    // Two digits and the terminator: 0x0A becomes "0A".
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// One item a write (and a purge of both directions, if asked for); the
// single-byte writes of a command token make one word.
std::vector<std::string> DescribeWrites(const std::vector<SimCall>& calls, bool withPurges) {
    std::vector<std::string> items;
    bool afterBlock = false;
    bool inWord = false;
    for (const SimCall& call : calls) {
        // A purge is also a call other than a write, so it goes on to the test below and ends the
        // current word.
        if (withPurges && call.op == "PurgeComm" && call.arg == kPurgeAll) {
            items.push_back("purge");
        }
        if (call.op != "WriteFile") {
            inWord = false;  // a token's bytes follow one another with no call between
            continue;
        }
        const std::vector<std::uint8_t>& bytes = call.bytes;
        // Three one-byte writes 'U', 'F', 'W' in a row give "UFW"; any call between them would
        // split the word.
        const bool letter = bytes.size() == 1 && bytes[0] >= 'A' && bytes[0] <= 'Z';
        if (letter && inWord) {
            items.back() += static_cast<char>(bytes[0]);
            continue;
        }
        inWord = letter;
        if (bytes.size() == kImageBlockSize) {
            // Told by its size alone, before the other cases.
            items.push_back("block");
        } else if (afterBlock) {
            // Tested before the letter case, so a checksum of 0x41 shows as "sum" and not as "A".
            items.push_back("sum");
        } else if (letter) {
            items.push_back(std::string(1, static_cast<char>(bytes[0])));
        } else {
            for (const std::uint8_t byte : bytes) {
                items.push_back(byte == ACK ? "ACK" : byte == NAK ? "NAK" : Hex(byte));
            }
        }
        afterBlock = bytes.size() == kImageBlockSize;
    }
    return items;
}

}  // namespace

DownloadSession::DownloadSession(const std::vector<std::string>& faults)
    : harness(DeviceWith(faults)) {}

void DownloadSession::TypePath(const std::string& path) {
    m_path = path;
    // The path is captured by value because the step runs later, when the caller's string may be
    // gone.
    harness.ui.Then([path](HeadlessWindowSystem& ui) { ui.Replace(IDC_FILE_PATH, path); });
}

void DownloadSession::BeforeStart(HeadlessWindowSystem::Act act) {
    harness.ui.Then(std::move(act));
}

void DownloadSession::PressStartAndRun(HeadlessWindowSystem::Trigger trigger,
                                       HeadlessWindowSystem::Act act) {
    harness.ui.Then([this](HeadlessWindowSystem& ui) {
        // Counted inside the step and not when it is queued, so that the calls and events of the
        // dialog's start-up fall before the mark.
        m_callsAtStart = harness.api.Calls().size();
        m_eventsAtStart = harness.ui.Events().size();
        ui.Press(IDC_START);
    });
    if (trigger) {
        harness.ui.Then(std::move(act), std::move(trigger));
    }
    harness.ui.Then([this](HeadlessWindowSystem& ui) {
        CFile probe;
        // Only a sharing fault counts as held; a file that is missing fails to open too, but with
        // another fault.
        fileHeldAfterJob = !probe.Open(m_path.c_str(), CFile::modeRead | CFile::typeBinary) &&
                           probe.GetFault() == CFile::inUse;
        openPortsAfterJob = harness.api.OpenHandles();
        buttonsEnabledAfterJob =
            ui.Enabled(IDC_START) && ui.Enabled(IDC_FIRMWARE_FILE) && ui.Enabled(IDC_READ_VERSION);
    });
    harness.Run();
}

std::string DownloadSession::HostWritesFromUpdate(bool withPurges) const {
    const std::vector<std::string> items = DescribeWrites(CallsAfterStart(), withPurges);
    std::string text;
    bool updating = false;
    for (const std::string& item : items) {
        updating = updating || item == "UFW";
        if (!updating) {
            continue;
        }
        text += text.empty() ? item : " " + item;
        if (item == "END") {
            // Stopping here leaves out the writes of a version query that follows a successful
            // job.
            break;
        }
    }
    return text;
}

std::vector<SimCall> DownloadSession::CallsAfterStart() const {
    const std::vector<SimCall>& calls = harness.api.Calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(m_callsAtStart), calls.end()};
}

std::vector<std::string> DownloadSession::EventsAfterStart() const {
    const std::vector<UiEvent>& events = harness.ui.Events();
    std::vector<std::string> described;
    for (std::size_t i = m_eventsAtStart; i < events.size(); ++i) {
        described.push_back(Describe(events[i]));
    }
    return described;
}

std::vector<long long> DownloadSession::Positions() const {
    std::vector<long long> positions;
    // Taken from the whole run, not just from the press on.
    for (const UiEvent& event : harness.ui.EventsOf(UiEvent::Kind::ProgressPos)) {
        positions.push_back(event.value);
    }
    return positions;
}

std::string CountHeaderWrites(std::uint16_t blockCount) {
    // Low byte first: 0x0102 blocks give "00 00 02 01".
    return "00 00 " + Hex(blockCount & 0xFF) + " " + Hex(blockCount >> 8);
}

std::string IndexWrites(std::uint16_t index) {
    return Hex(index & 0xFF) + " " + Hex(index >> 8);
}
