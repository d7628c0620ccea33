/*
 * Follows one unit's download from the JSON lines its process prints to the result its exit status
 * settles. TakeLine parses a line and Apply folds it into the unit, moving it between the working
 * states; even a result line only records what was claimed. Ended then weighs that record against
 * the exit status and picks the final state. From then on both Apply and Ended leave the unit as
 * it is, so all output should be taken before Ended is called.
 */
#include "station/station_unit.h"

#include <limits>

#include "cli/reports/download_exit.h"
#include "cli/reports/transfer_rate.h"
#include "cli/system/interrupt.h"
#include "firmware/image_layout.h"
#include "platform/printable_text.h"

namespace {

// A status above this stands for a signal: 137 is signal 9.
constexpr int kSignalBase = 128;

// A unit's words reach the station's terminal and its history: made printable
// as they are read, like any text from outside.
std::optional<std::string> TextOrNone(const nlohmann::json& value) {
    return value.is_string() ? std::optional(PrintableText(value.get<std::string>()))
                             : std::nullopt;
}

// The text at `key`, printable; `otherwise` when there is none. A value of
// another type is no text: json's own value() would throw on it.
std::string TextOr(const nlohmann::json& event, const char* key, const char* otherwise) {
    const auto found = event.find(key);
    return found != event.end() && found->is_string() ? PrintableText(found->get<std::string>())
                                                      : otherwise;
}

bool IsTrue(const nlohmann::json& event, const char* key) {
    const auto found = event.find(key);
    // Only JSON's own true matches; the number 1 or the text "true" counts as false.
    return found != event.end() && *found == true;
}

// A count at `key`; `otherwise` when there is none, or a number no count can
// be (below 0 or beyond 32 bits), which must not be converted.
std::uint32_t CountOr(const nlohmann::json& event, const char* key, std::uint32_t otherwise) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_number()) {
        return otherwise;
    }
    // The range is tested as a double because converting one that does not fit is undefined:
    // 4294967296 yields `otherwise`, while 2.7 is cut to 2.
    const double count = found->get<double>();
    return count >= 0 && count <= std::numeric_limits<std::uint32_t>::max()
               ? static_cast<std::uint32_t>(count)
               : otherwise;
}

}  // namespace

std::string UnitEventKind(const nlohmann::json& event) {
    const auto found = event.find("event");
    return found != event.end() && found->is_string() ? found->get<std::string>() : "";
}

const char* UnitStateName(UnitState state) {
    switch (state) {
        case UnitState::waiting:
            return "waiting";
        case UnitState::linking:
            return "linking";
        case UnitState::sending:
            return "sending";
        case UnitState::verifying:
            return "verifying";
        case UnitState::verified:
            return "verified";
        case UnitState::unconfirmed:
            return "unconfirmed";
        case UnitState::unverified:
            return "unverified";
        case UnitState::failed:
            return "failed";
        case UnitState::interrupted:
            return "interrupted";
        case UnitState::notStarted:
            return "not started";
    }
    return "";
}

void StationUnit::Apply(const nlohmann::json& event, double now) {
    // The value() calls below throw on anything but an object, and valid JSON may be a bare number
    // or list.
    if (!event.is_object() || Finished()) {
        return;
    }
    const std::string kind = UnitEventKind(event);
    if (kind == "device_version") {
        // The same event serves both ends of a download: after the success message it gives the
        // new version, and before any block goes out the old one. While blocks are being sent it
        // changes neither.
        if (m_succeeded) {
            versionAfter = TextOrNone(event.value("version", nlohmann::json()));
        } else if (state == UnitState::waiting || state == UnitState::linking) {
            versionBefore = TextOrNone(event.value("version", nlohmann::json()));
        }
        if (state == UnitState::waiting) {
            state = UnitState::linking;
        }
    } else if (kind == "image_version") {
        imageVersion = TextOrNone(event.value("version", nlohmann::json()));
    } else if (kind == "downgrade") {
        downgrade = true;
        versionBefore = TextOrNone(event.value("version_before", nlohmann::json()));
        imageVersion = TextOrNone(event.value("image_version", nlohmann::json()));
    } else if (kind == "progress") {
        const std::string phase = TextOr(event, "phase", "");
        const auto sent = CountOr(event, "blocks_sent", 0);
        const auto blocks = CountOr(event, "blocks", 0);
        if (phase == "done") {
            state = UnitState::verifying;
            percent = 100;
        } else if (phase == "failed") {
            // The percentage stays where the attempt stopped until attempt_failed sets it to 0.
            state = UnitState::linking;
        } else if (phase.rfind("sending ", 0) == 0 || (state == UnitState::sending && sent > 0)) {
            // Only the step into sending sets the rate's starting point. If the first line seen
            // says 40 blocks sent and a later one 100, the rate covers 60 blocks over the time
            // between them.
            if (state != UnitState::sending) {
                state = UnitState::sending;
                m_sendingSince = now;
                m_sentBefore = sent;
            }
            // A unit that counts more blocks sent than it has is still at most done.
            percent =
                blocks == 0 || sent >= blocks ? 100 : static_cast<int>(sent * 100ULL / blocks);
            // Over what this station saw sent, from when it first saw it.
            bytesPerSecond =
                ShownRate(sent > m_sentBefore ? sent - m_sentBefore : 0, now - m_sendingSince);
        } else {
            state = UnitState::linking;
            percent = 0;
            bytesPerSecond = 0;
        }
    } else if (kind == "message") {
        if (TextOr(event, "text", "") == "Success Download!") {
            m_succeeded = true;
            state = UnitState::verifying;
        }
    } else if (kind == "attempt_failed") {
        // Without this, the next attempt's first device_version would be taken as the version
        // after the download.
        m_succeeded = false;
        retries = CountOr(event, "attempt", retries + 1);
        message = TextOr(event, "message", "");
        failedStep = TextOrNone(event.value("failed_step", nlohmann::json()));
        state = UnitState::linking;
        percent = 0;
    } else if (kind == "result") {
        // The state is left alone here, since the exit status may still contradict the result;
        // Ended decides.
        resultSeen = true;
        const bool ok = IsTrue(event, "ok");
        m_resultOk = ok;
        versionAfter = TextOrNone(event.value("version", nlohmann::json()));
        if (event.contains("version_before")) {
            versionBefore = TextOrNone(event["version_before"]);
        }
        if (event.contains("image_version")) {
            imageVersion = TextOrNone(event["image_version"]);
        }
        verified = IsTrue(event, "verified");
        resultWord = TextOr(event, "result", "");
        // Attempts include the first, so 3 attempts are 2 retries; a count of 0 stays 0 instead of
        // wrapping below zero.
        const auto attempts = CountOr(event, "attempts", retries + 1);
        retries = attempts > 0 ? attempts - 1 : 0;
        // A success clears the step and message that an earlier failed attempt left behind.
        failedStep = ok ? std::nullopt : TextOrNone(event.value("failed_step", nlohmann::json()));
        message = ok ? "" : TextOr(event, "message", "");
        block.reset();
        // Blocks count from 1, so 0 means no block was named.
        if (const std::uint32_t stopped = CountOr(event, "block", 0); !ok && stopped > 0) {
            block = stopped;
        }
        if (ok) {
            percent = 100;
        }
    }
}

nlohmann::json StationUnit::TakeLine(const std::string& line, double now) {
    // With exceptions turned off, a line that is not JSON comes back as a discarded value.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) {
        Apply(event, now);
    }
    return event;
}

// The tests run from the strongest evidence down: interruption first, then a result that agrees
// with the exit status, then a noisy line, and failure for whatever is left. A result that says ok
// thus still ends as failed when the process exits with an unrelated error status.
void StationUnit::Ended(int status, bool stopping, double now) {
    if (Finished()) {
        return;
    }
    ended = now;
    bytesPerSecond = 0;
    // A stop that came after the unit's result no longer changes that result.
    const bool stoppedAfterResult =
        resultSeen && status == InterruptClosesDialog::kExitStatus && failedStep != "interrupted";
    // A signal counts as an interruption only when the station asked for the stop and no result
    // had come; a crash on its own goes on to the failed branch.
    const bool interrupted =
        (status == InterruptClosesDialog::kExitStatus && !stoppedAfterResult) ||
        status == InterruptClosesDialog::kControlCExitStatus || failedStep == "interrupted" ||
        (stopping && status > kSignalBase && !resultSeen);
    if (interrupted) {
        state = UnitState::interrupted;
        failedStep = "interrupted";
        // Without a result, any message here is from an earlier attempt and would give the wrong
        // reason.
        if (message.empty() || !resultSeen) {
            message = "interrupted; the download was stopped and the port closed";
        }
    } else if (resultSeen && (status == 0 || stoppedAfterResult) && m_resultOk && !failedStep) {
        // Verified only where the download says so in both its words.
        const bool confirmed = verified && (resultWord.empty() || resultWord == "verified");
        state = confirmed ? UnitState::verified : UnitState::unverified;
    } else if (resultSeen && (status == kUnconfirmedExit || stoppedAfterResult) && !failedStep &&
               resultWord == "unconfirmed") {
        state = UnitState::unconfirmed;
    } else if (resultSeen && failedStep == "noisy-line") {
        state = UnitState::unverified;
    } else {
        state = UnitState::failed;
        // A failure message from the result is kept. Otherwise one is built from the status: 139
        // with no result gives "its download process was ended by signal 11 before its result".
        if (!resultSeen || message.empty()) {
            const std::string when = resultSeen ? " after its result" : " before its result";
            message = status > kSignalBase
                          ? std::string("its download process was ended by signal ")
                                .append(std::to_string(status - kSignalBase))
                          : std::string("its download process ended with status ")
                                .append(std::to_string(status));
            message.append(when);
        }
        // A step left by an earlier attempt does not explain why the process died, so it is
        // dropped.
        if (!resultSeen) {
            failedStep.reset();
        }
    }
}

std::string StationUnit::Result() const {
    // A waiting unit is the one case where this differs from the state's own name.
    return state == UnitState::waiting ? "not started" : UnitStateName(state);
}
