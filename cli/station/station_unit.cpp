/*
 * Follows one unit's download from the JSON events of its process and from that process's end.
 * Apply folds each event into the unit's state, versions, percent, speed and retries; Ended then
 * settles the final state from the exit status and whatever the events left behind. Once
 * Finished() holds, both return without a change, so late events or a second end cannot alter an
 * outcome. A result event alone does not finish a unit: it records facts that Ended weighs against
 * the status.
 */
#include "cli/station/station_unit.h"

#include "cli/reports/transfer_rate.h"
#include "cli/system/interrupt.h"
#include "firmware/image_layout.h"

namespace {

// A status above this stands for a signal, as shells report it: 143 is 128 + 15, signal 15.
constexpr int kSignalBase = 128;

std::optional<std::string> TextOrNone(const nlohmann::json& value) {
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// A key that is present but null or text also gives `otherwise`, where json's own value() would
// throw a type error.
template <typename T>
T NumberOr(const nlohmann::json& event, const char* key, T otherwise) {
    const auto found = event.find(key);
    return found != event.end() && found->is_number() ? found->get<T>() : otherwise;
}

}  // namespace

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
        case UnitState::done:
            return "done";
        case UnitState::unverified:
            return "unverified";
        case UnitState::failed:
            return "failed";
        case UnitState::interrupted:
            return "interrupted";
    }
    return "";
}

void StationUnit::Apply(const nlohmann::json& event, double now) {
    if (!event.is_object() || Finished()) {
        return;
    }
    const std::string kind = event.value("event", "");
    if (kind == "device_version") {
        // The same event serves both ends of a download. After the success message it tells the
        // new version; while waiting or linking, the old one. At other times the version is
        // ignored, so it cannot overwrite what was there before.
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
    } else if (kind == "progress") {
        const std::string phase = event.value("phase", "");
        const auto sent = NumberOr<std::uint32_t>(event, "blocks_sent", 0);
        const auto blocks = NumberOr<std::uint32_t>(event, "blocks", 0);
        if (phase == "done") {
            state = UnitState::verifying;
            percent = 100;
        } else if (phase == "failed") {
            // The percent stays until attempt_failed arrives and resets it.
            state = UnitState::linking;
        } else if (phase.rfind("sending ", 0) == 0 || (state == UnitState::sending && sent > 0)) {
            // The first sending event sets the baseline for the speed, and a return to sending
            // after another state sets it anew, so a retry is not averaged with the attempt before
            // it.
            if (state != UnitState::sending) {
                state = UnitState::sending;
                m_sendingSince = now;
                m_sentBefore = sent;
            }
            // The multiplication is done in 64 bits so that a large block count cannot overflow.
            // The division rounds down: 50 of 300 blocks shows 16. An image without blocks counts
            // as fully sent, which also avoids dividing by zero.
            percent = blocks == 0 ? 100 : static_cast<int>(sent * 100ULL / blocks);
            // Over what this station saw sent, from when it first saw it.
            bytesPerSecond =
                ShownRate(sent > m_sentBefore ? sent - m_sentBefore : 0, now - m_sendingSince);
        } else {
            state = UnitState::linking;
            percent = 0;
            bytesPerSecond = 0;
        }
    } else if (kind == "message") {
        // The text must match exactly; this flag is what makes the next device_version the version
        // after.
        if (event.value("text", "") == "Success Download!") {
            m_succeeded = true;
            state = UnitState::verifying;
        }
    } else if (kind == "attempt_failed") {
        // Clearing the flag makes the next device_version count as a version before again.
        m_succeeded = false;
        retries = NumberOr<std::uint32_t>(event, "attempt", retries + 1);
        message = event.value("message", "");
        failedStep = TextOrNone(event.value("failed_step", nlohmann::json()));
        state = UnitState::linking;
        percent = 0;
    } else if (kind == "result") {
        resultSeen = true;
        const bool ok = event.value("ok", false);
        versionAfter = TextOrNone(event.value("version", nlohmann::json()));
        if (event.contains("version_before")) {
            versionBefore = TextOrNone(event["version_before"]);
        }
        if (event.contains("image_version")) {
            imageVersion = TextOrNone(event["image_version"]);
        }
        // Comparing as JSON lets a missing or null "verified" count as false instead of throwing.
        verified = event.value("verified", nlohmann::json()) == true;
        const auto attempts = NumberOr<std::uint32_t>(event, "attempts", retries + 1);
        // Three attempts are two retries. Zero is kept at zero because the unsigned subtraction
        // would wrap.
        retries = attempts > 0 ? attempts - 1 : 0;
        failedStep = ok ? std::nullopt : TextOrNone(event.value("failed_step", nlohmann::json()));
        message = ok ? "" : event.value("message", "");
        if (ok) {
            percent = 100;
        }
    }
}

void StationUnit::Ended(int status, bool stopping, double now) {
    if (Finished()) {
        return;
    }
    ended = now;
    bytesPerSecond = 0;
    // Interruption is tested first, so it wins over a failure. A death by signal counts as one
    // only while the station is stopping and no result came; otherwise it is a failure.
    const bool interrupted = status == InterruptClosesDialog::kExitStatus ||
                             failedStep == "interrupted" ||
                             (stopping && status > kSignalBase && !resultSeen);
    if (interrupted) {
        state = UnitState::interrupted;
        failedStep = "interrupted";
        // Without a result, any message is left from an earlier attempt and would mislead, so it
        // is replaced.
        if (message.empty() || !resultSeen) {
            message = "interrupted; the download was stopped and the port closed";
        }
    } else if (resultSeen && status == 0 && !failedStep) {
        // Success needs both the result and the exit status to agree; a clean exit without a
        // result falls through to failed.
        state = UnitState::done;
    } else if (resultSeen && failedStep == "noisy-line") {
        state = UnitState::unverified;
    } else {
        state = UnitState::failed;
        // A result's own message is kept. Otherwise the status is worded: 137 without a result
        // gives "ended by signal 9 before its result".
        if (!resultSeen || message.empty()) {
            const std::string when = resultSeen ? " after its result" : " before its result";
            message = status > kSignalBase
                          ? std::string("its download process was ended by signal ")
                                .append(std::to_string(status - kSignalBase))
                          : std::string("its download process ended with status ")
                                .append(std::to_string(status));
            message.append(when);
        }
        // The step could only come from an earlier attempt, not from what ended this process.
        if (!resultSeen) {
            failedStep.reset();
        }
    }
}

std::string StationUnit::Result() const {
    switch (state) {
        case UnitState::done:
            // Being done does not by itself claim a check: the flag from the result event decides
            // the word.
            return verified ? "verified" : "unverified";
        case UnitState::unverified:
            return "unverified";
        case UnitState::interrupted:
            return "interrupted";
        default:
            return "failed";
    }
}
