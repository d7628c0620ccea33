#pragma once
// One unit of the station: a device on its port, and how its download goes,
// told by the JSON lines of the `kelvane-cli download --json` that serves it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Where a unit's download stands; once it has ended, its result as the
// history says it. unconfirmed: the device reports the image's version, but
// that cannot tell whether the download took. unverified: the version check
// was left out (--no-verify), or the line corrupted what the host saw on the
// way (noisy-line), so that the device's image cannot be trusted.
// notStarted: the station was stopped while the unit still waited its turn.
enum class UnitState {
    waiting,
    linking,
    sending,
    verifying,
    verified,
    unconfirmed,
    unverified,
    failed,
    interrupted,
    notStarted
};

// The kind of a line's event ("progress", "result"); empty when it names none.
std::string UnitEventKind(const nlohmann::json& event);

// "waiting", "linking", "sending", "verifying", "verified", "unconfirmed", "unverified",
// "failed", "interrupted", "not started".
const char* UnitStateName(UnitState state);

struct StationUnit {
    std::string port;
    std::string serial;    // the USB adapter's serial number; empty when unknown
    std::string location;  // its USB bus and port path; empty when unknown

    UnitState state = UnitState::waiting;
    int percent = 0;
    double bytesPerSecond = 0;  // while blocks go out
    std::uint32_t retries = 0;  // attempts after the first so far
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::optional<std::string> imageVersion;
    std::optional<std::string> failedStep;  // the result's name for the step
    std::string message;                    // why the unit failed, for a person
    bool downgrade = false;                 // the image sent is older than the device ran
    std::optional<std::uint32_t> block;     // the block its download stopped at, from 1
    bool verified = false;                  // the result's "verified"
    std::string resultWord;                 // the result's "result": "verified", ...
    bool resultSeen = false;
    bool left = false;   // a watch saw the unit go away after it ended
    double started = 0;  // seconds on the station's clock
    double ended = 0;

    // The serial when known, else the location, else "".
    const std::string& Identity() const { return serial.empty() ? location : serial; }

    // One JSON line of the download, at `now` seconds.
    void Apply(const nlohmann::json& event, double now);
    // A line of the download's output as it came, at `now` seconds: its event,
    // taken by the unit; a discarded value, taken by nobody, when the line is
    // not JSON.
    nlohmann::json TakeLine(const std::string& line, double now);
    // The download's process ended with `status` (128 plus a signal's number
    // when a signal ended it); `stopping` when the station asked it to stop.
    void Ended(int status, bool stopping, double now);
    bool Finished() const { return state >= UnitState::verified; }
    // An ended unit's result as the history says it ("verified", "unconfirmed",
    // "unverified", "failed", "interrupted"); "not started" for a unit that
    // never started, or still waits, and its state for one still working.
    std::string Result() const;

  private:
    double m_sendingSince = 0;
    std::uint32_t m_sentBefore = 0;  // blocks already sent when the station first saw blocks go
    bool m_succeeded = false;        // "Success Download!" was shown
    bool m_resultOk = false;         // the result's "ok"
};
