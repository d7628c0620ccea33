#pragma once
// The QV-7730 as the host sees it: one state machine that beacons while it
// waits, wakes on three WAKE bytes, echoes the greeting at 115200 baud and then
// serves one version exchange or one download, every answer shaped by the
// faults it was given. It runs on whatever clock its caller keeps: virtual
// time in the simulated backend, the steady clock in the emulator.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/tokens.h"
#include "sim/fault_scenario.h"
#include "sim/sim_peer.h"

struct DeviceOptions {
    std::uint16_t version = 102;      // what the device reports, until a download changes it
    SimMicros beaconPeriod = 20'000;  // one BEACON per period while waiting
    SimMicros idleTimeout = 200'000;  // host silence that returns the device to waiting
    SimMicros answerDelay = 0;        // from the host's last byte to the answer's first
    bool pacedAnswers = true;         // answer bytes one character time apart
    bool logWire = true;              // keep Received() and Sent(); off for long runs
    std::vector<Fault> faults;
};

// One byte on the line as the device saw it go by.
struct WireByte {
    SimMicros at = 0;  // when its last bit was on the line
    LineByte byte;
};

class DeviceModel : public SimPeer {
  public:
    enum class State {
        Waiting,
        AwaitSyn,
        AwaitCommand,
        AwaitDatAck,
        AwaitVersionEcho,
        AwaitUpdateAck,
        AwaitCountHeader,
        AwaitCountVerdict,
        AwaitIndex,
        AwaitBlock,
        AwaitEnd,
        Dead,
    };

    explicit DeviceModel(DeviceOptions options = {});

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override;
    void OnHostByte(LineByte byte, SimMicros now) override;
    std::optional<SimMicros> NextByteTime(SimMicros now) override;
    LineByte TakeByte(SimMicros now) override;

    // As of the latest call: time acts on the device only when it is called.
    State CurrentState() const { return m_state; }
    std::uint16_t ReportedVersion() const { return m_version; }
    // The blocks of the last download that reached "END" (empty before one has).
    const std::vector<std::uint8_t>& ReceivedImage() const { return m_image; }
    // How many downloads have reached "END".
    std::uint32_t CompletedDownloads() const { return m_completedDownloads; }
    // How many exchanges (version queries and downloads) have reached "END".
    std::uint32_t CompletedExchanges() const { return m_completedExchanges; }
    // An answer is queued but not yet on the line (a paced one waits its turn).
    bool AnswerPending() const { return !m_queue.empty(); }
    // How many exchanges the host's silence ended before "END".
    std::uint32_t SilentHostEnds() const { return m_silentHostEnds; }
    // Every byte the host sent, as it arrived (value and speed before any misreading).
    const std::vector<WireByte>& Received() const { return m_received; }
    // Every byte the device put on the line.
    const std::vector<WireByte>& Sent() const { return m_sent; }

  private:
    struct Outgoing {
        SimMicros due;
        LineByte byte;
    };
    struct Beacon {
        SimMicros due;
        std::uint8_t value;
        SimMicros nextFrom;  // earliest start of the beacon after it
    };

    void Log(std::vector<WireByte>& log, WireByte byte) const;
    // Applies what the passing of time does by `now`: the host's silence.
    void Advance(SimMicros now);
    SimMicros IdleDeadline() const;
    bool Busy() const { return m_state != State::Waiting && m_state != State::Dead; }
    // The next beacon the device sends from `from` on, as `plan` shapes it.
    std::optional<Beacon> PlanBeacon(FaultPlan& plan, SimMicros from) const;
    SimMicros BeaconFrom() const;
    bool Beaconing() const;

    void Hear(std::uint8_t value, SimMicros now);
    void HearWake(std::uint8_t value, SimMicros now);
    // Takes one byte of a token; true once the whole token has come. A byte
    // that does not fit returns the device to waiting.
    bool Expect(const Token& token, std::uint8_t value, SimMicros now);
    void HearCountVerdict(std::uint8_t value, SimMicros now);
    void HearBlockIndex(std::uint8_t value);
    void HearBlock(std::uint8_t value);
    void FinishExchange(SimMicros now);
    void KeepDownloadedImage();

    void Go(State state);
    void ReturnToWaiting(SimMicros at);
    // Queues an answer as its faults shape it. False when it went out as a
    // refusal instead (a NAK or a wrong byte), which the host answers by resending.
    bool Reply(Answer answer, std::vector<std::uint8_t> bytes,
               std::optional<std::uint32_t> block = {});
    void Queue(const std::vector<std::uint8_t>& bytes, std::uint32_t baud, SimMicros start);

    DeviceOptions m_options;
    FaultPlan m_faults;
    State m_state = State::Waiting;
    std::uint16_t m_version;
    SimMicros m_clock = 0;
    std::uint32_t m_hostBaud = 0;

    int m_wakes = 0;
    SimMicros m_lastWake = 0;
    SimMicros m_beaconFrom = 0;
    SimMicros m_lastHostByte = 0;

    std::vector<std::uint8_t> m_rx;  // bytes of the token or field being received
    std::vector<std::uint8_t> m_countHeader;
    std::uint32_t m_blockCount = 0;
    std::uint32_t m_nextBlock = 0;
    bool m_downloading = false;
    std::vector<std::uint8_t> m_incoming;  // blocks of the download under way
    std::vector<std::uint8_t> m_image;
    std::uint32_t m_completedDownloads = 0;
    std::uint32_t m_completedExchanges = 0;
    std::uint32_t m_silentHostEnds = 0;

    std::deque<Outgoing> m_queue;
    SimMicros m_lineFreeAt = 0;  // when the last queued byte is off the line

    std::vector<WireByte> m_received;
    std::vector<WireByte> m_sent;
};
