/*
 * Turns the record of an exchange that failed or was stopped into a report: the failed step, the
 * position in the download and a message with advice. AccountOfFailure chooses the helper by how
 * far the record got: no device port, a lost port, the greeting, then the download or the version.
 * The helpers below the port walk dereference record.devicePort, so they may run only after
 * AccountOfFailure has found it set. They leave report.port empty, and AccountOfFailure fills it
 * in last. Advice hangs on whether the record holds an answer: silence leads to a power cycle, a
 * wrong answer to the cable.
 */
#include "cli/reports/exchange_account.h"

#include <cstdio>
#include <vector>

#include "cli/reports/open_failure_text.h"
#include "link/serial_link.h"
#include "protocol/tokens.h"

namespace {

// These endings are joined on in mid-sentence, after "; " or ": ", so they start in lower case and
// carry no full stop.
const char* const kPowerCycle = "power the device off and on, then try again";
const char* const kDownloadAgain = "power the device off and on, then download again";
const char* const kNoiseTryAgain =
    "it answered, but not as it should: this looks like line noise; check the cable, then try "
    "again";
const char* const kNoiseDownloadAgain =
    "it answered, but not as it should: this looks like line noise; check the cable, then "
    "download again";

// A device that fell silent wants power; one that answered, but wrongly or
// only in part, points to the line.
std::string WhatToDo(const ExchangeRecord& record) {
    // An answer being present says only that something came back, not that it was right. A
    // download with no answer gives kDownloadAgain, while a version read that got a wrong byte
    // gives kNoiseTryAgain.
    const bool answered = record.answer.has_value();
    if (record.download) {
        return answered ? kNoiseDownloadAgain : kDownloadAgain;
    }
    return answered ? kNoiseTryAgain : kPowerCycle;
}

// The separator goes in front of a part once the result holds text, so there is none at either
// end: "a" and "b" with "; " give "a; b", and an empty list gives "".
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : separator) + part;
    }
    return joined;
}

// Two lower-case digits a byte with a space between: 0x4e, 0x55, 0x80 become "4e 55 80", the same
// form as the expected answer quoted in DownloadFailure's message.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text.append(hex);
    }
    return text;
}

// NAK alone goes by its name; any other value is shown in hex, so 0x41 reads "byte 41".
std::string ByteName(std::uint8_t byte) {
    if (byte == NAK) {
        return "NAK";
    }
    return "byte " + Hex({byte});
}

// Inside this namespace the name hides the global OpenFailureText from ordinary lookup; the call
// with three arguments still finds it through the types of those arguments.
std::string OpenFailureText(const PortListen& listen) {
    return OpenFailureText(listen.port, listen.failure, listen.reason);
}

std::string NothingWalkedMessage(const std::string& skipped) {
    if (skipped.empty()) {
        return "no serial ports; connect the device, or name its port with --port";
    }
    // The length quoted comes from the link's own constant, so the message follows if
    // kPortNameSize changes.
    return "no port to walk: skipped " + skipped + "; name the device's port with --port, by a " +
           "name of at most " + std::to_string(CSerialLink::kPortNameSize - 1) + " characters";
}

// No port gave the beacon: where the walk listened, and what did not open.
// Each port that did not open says what helps it; a walk of the system's ports
// also points to --port.
ExchangeReport WalkFailure(const ExchangeRecord& record, const std::string& skipped,
                           bool portsNamed) {
    ExchangeReport report;
    // Past this return the walk has at least one entry, so `listened` and `unopened` cannot both
    // be empty below.
    if (!record.portsListed || record.walk.empty()) {
        report.failedStep = FailedStep::noPorts;
        report.message = NothingWalkedMessage(skipped);
        return report;
    }
    std::vector<std::string> listened;
    std::vector<std::string> unopened;
    for (const PortListen& listen : record.walk) {
        if (listen.failure.fault == OpenFault::none) {
            listened.push_back(listen.port + " for " + std::to_string(listen.listenedMs) + " ms");
        } else {
            unopened.push_back(OpenFailureText(listen));
        }
    }
    std::string message;
    // One port that opened is enough to make the step noBeacon; portsUnavailable needs every port
    // of the walk to have failed. With COM3 heard for 3000 ms and COM4 closed, the message reads
    // "no device beacon: listened on COM3 for 3000 ms; " and then COM4's own failure text.
    if (listened.empty()) {
        report.failedStep = FailedStep::portsUnavailable;
        message = "no port could be opened: " + Join(unopened, "; ");
    } else {
        report.failedStep = FailedStep::noBeacon;
        message = "no device beacon: listened on " + Join(listened, ", ");
        if (!unopened.empty()) {
            message += "; " + Join(unopened, "; ");
        }
    }
    if (!skipped.empty()) {
        message += "; skipped " + skipped;
    }
    // Advice about the device makes sense only if some port was heard. When none opened, the hint
    // at --port is left out for a user who already named the ports, and each port's failure text
    // stands alone.
    if (!listened.empty()) {
        message += portsNamed ? "; check that the device is connected to the port named, "
                                "powered, and waiting for an update"
                              : "; check that the device is connected and powered, and "
                                "waiting for an update";
    } else if (!portsNamed) {
        message += "; free a port, or name the device's port with --port";
    }
    report.message = message;
    return report;
}

ExchangeReport GreetingFailure(const ExchangeRecord& record) {
    ExchangeReport report;
    report.failedStep = FailedStep::noGreeting;
    // A failed reopening is reported ahead of the missing echo, because it carries a reason of its
    // own; the general message below would blame the device for it.
    if (record.reopenFailure) {
        report.message = "the device answered its beacon on " + *record.devicePort +
                         ", but the port did not open again at full speed: " +
                         OpenFailureText(*record.reopenFailure);
        return report;
    }
    report.message = "the device on " + *record.devicePort +
                     " answered its beacon but did not echo the greeting; " + WhatToDo(record);
    return report;
}

// Every path gives noVersion as the step; the stage the record stopped at decides only the
// wording. Where a stage leaves open whether the device was silent or wrong, WhatToDo settles the
// advice from the recorded answer.
ExchangeReport VersionFailure(const ExchangeRecord& record) {
    ExchangeReport report;
    report.failedStep = FailedStep::noVersion;
    const std::string device = "the device on " + *record.devicePort;
    const bool answered = record.answer.has_value();
    switch (record.stage) {
        case ExchangeStage::versionRequested:
            report.message = device + " did not answer the version request; " + kPowerCycle;
            return report;
        case ExchangeStage::versionRefused:
            report.message = device +
                             " answered the version request with something else than "
                             "\"DAT\"; this looks like line noise: check the cable, then "
                             "try again";
            return report;
        case ExchangeStage::versionAwaited:
            report.message = device + " did not send its version; " + WhatToDo(record);
            return report;
        case ExchangeStage::versionEchoed:
            report.message =
                device + " did not acknowledge the version it sent; " + WhatToDo(record);
            return report;
        case ExchangeStage::ending:
            // An ACK at this stage means that the exchange itself ran to its end, so what failed
            // is the version's value and the message says so. Any other answer, or none, means
            // "END" was not acknowledged. `answered` must be tested first, since an empty answer
            // may not be dereferenced.
            if (answered && *record.answer == ACK) {
                report.message = device +
                                 " reports no valid firmware version (0, or above 99.99); its "
                                 "firmware may be damaged: download an image into it";
            } else {
                report.message = device + " did not acknowledge \"END\"; " + WhatToDo(record);
            }
            return report;
        // Takes the stages that have no wording of their own above, so a stage added to the enum
        // lands here until it gets a case.
        default:
            report.message = device +
                             " gave no firmware version; try again, and run "
                             "'kelvane-cli probe' to check the link";
            return report;
    }
}

// record.block counts from 0 and people count from 1: index 0 of 128 blocks reads "block 1 of
// 128".
std::string BlockOf(const ExchangeRecord& record) {
    return "block " + std::to_string(record.block + 1) + " of " + std::to_string(record.blockCount);
}

// A block index or a block that did not get its ACK: refused every time, or
// not answered at all.
void SendingFailure(const ExchangeRecord& record, const std::string& what, FailedStep refused,
                    FailedStep unanswered, ExchangeReport& report) {
    // `what` names the thing sent and is placed in mid-sentence in both messages. Only the step
    // and the message are set here, so the position that DownloadPosition stored in the report
    // stays as it was.
    const std::string device = "the device on " + *record.devicePort;
    if (record.answer) {
        report.failedStep = refused;
        report.message = device + " refused " + what + " " + std::to_string(record.sendings) +
                         " times; this looks like line noise: check the cable, then download "
                         "again";
    } else {
        report.failedStep = unanswered;
        report.message = device + " did not acknowledge " + what +
                         " in time; the device stopped answering: " + kDownloadAgain;
    }
}

void CountFailure(const ExchangeRecord& record, ExchangeReport& report) {
    report.failedStep = FailedStep::countRefused;
    const std::string device = "the device on " + *record.devicePort;
    // Once the count was agreed, the header and echo tallies below no longer explain the failure;
    // the verdict does. An answer is quoted by ByteName, and silence is told as such.
    if (record.stage == ExchangeStage::countVerdict && record.countAgreed) {
        report.message =
            device +
            (record.answer ? " refused the block count after echoing it (it answered " +
                                 ByteName(*record.answer) + ")"
                           : " did not answer after the block count was agreed") +
            "; " + kDownloadAgain;
        return;
    }
    // Each header sent was echoed right, echoed wrong or not echoed, and without an agreed count
    // the rest after the wrong ones is taken as not echoed: 5 headers with 2 wrong echoes leave 3.
    // A single wrong echo is enough to turn the advice from power to the cable.
    const int missing = record.countHeaders - record.countWrongEchoes;
    report.message = device +
                     " did not take the block count: " + std::to_string(record.countHeaders) +
                     " count headers sent, " + std::to_string(missing) + " not echoed, " +
                     std::to_string(record.countWrongEchoes) + " echoed wrong; " +
                     (record.countWrongEchoes > 0 ? kNoiseDownloadAgain : kDownloadAgain);
}

// Where the download stood: its block count once a count header went out, its
// block once block indices did, and the refusals so far.
void DownloadPosition(const ExchangeRecord& record, ExchangeReport& report) {
    // Fields not reached stay empty and show as null in the JSON, so a script can tell "not
    // counted yet" from a number. The block is given from 1, as in BlockOf.
    if (record.countHeaders > 0) {
        report.blocks = record.blockCount;
    }
    if (record.BlocksBegun()) {
        report.block = record.block + 1;
    }
    report.refusals = record.refusals;
}

ExchangeReport DownloadFailure(const ExchangeRecord& record) {
    ExchangeReport report;
    const std::string device = "the device on " + *record.devicePort;
    // The position is filled in before the switch because the cases and their helpers set only the
    // step and the message.
    DownloadPosition(record, report);
    switch (record.stage) {
        // Both stages are told apart by updateAnswer, not by the stage or record.answer: empty
        // means silence and advice on power, while bytes are quoted in hex and point to the line.
        case ExchangeStage::updateRequested:
        case ExchangeStage::updateRefused:
            report.failedStep = FailedStep::updateRefused;
            report.message =
                device + " did not accept the update request (" +
                (record.updateAnswer.empty()
                     ? std::string("it did not answer")
                     : "it answered " + Hex(record.updateAnswer) + " instead of 4e 55 80") +
                "); " + (record.updateAnswer.empty() ? kDownloadAgain : kNoiseDownloadAgain);
            break;
        case ExchangeStage::readyAwaited:
            report.failedStep = FailedStep::notReady;
            report.message =
                device + " accepted the update but did not say it was ready; " + WhatToDo(record);
            break;
        case ExchangeStage::countHeader:
        case ExchangeStage::countRefused:
        case ExchangeStage::countVerdict:
            CountFailure(record, report);
            break;
        case ExchangeStage::blockIndex:
            // An empty answer never compares equal to ACK, so a timeout goes to the other branch.
            // An ACK here means that the device took the index and the block to follow it was not
            // sent, which puts the failure on the side of the image file.
            if (record.answer == ACK) {
                report.failedStep = FailedStep::imageReadFailed;
                report.message = "the image could not be read at " + BlockOf(record) +
                                 " (was it changed or shortened during the download?); keep the "
                                 "image unchanged and download again";
            } else {
                SendingFailure(record, "the index of " + BlockOf(record), FailedStep::indexRefused,
                               FailedStep::indexUnacknowledged, report);
            }
            break;
        case ExchangeStage::blockData:
        case ExchangeStage::block:
            SendingFailure(record, BlockOf(record), FailedStep::blockRefused,
                           FailedStep::blockUnacknowledged, report);
            break;
        // Every stage not listed above is reported as an unacknowledged "END", so a new stage in
        // the middle of a download needs a case of its own.
        default:
            report.failedStep = FailedStep::endRefused;
            report.message = device + " did not acknowledge \"END\" after all " +
                             std::to_string(record.blockCount) + " blocks; " + WhatToDo(record);
            break;
    }
    // Added once for all cases; it is empty until blocks have begun, so failures at the request or
    // the count keep their message unchanged.
    report.message += IncompleteFirmwareNote(record);
    return report;
}

}  // namespace

ExchangeReport AccountOfFailure(const ExchangeRecord& record, const std::string& skippedPorts,
                                bool portsNamed) {
    ExchangeReport report;
    // Must come first: without a device port there is nothing for the later helpers to
    // dereference. The report returned here keeps its port empty.
    if (!record.devicePort) {
        return WalkFailure(record, skippedPorts, portsNamed);
    }
    // A lost port outranks the stage, which would only tell where the exchange happened to stand
    // and would blame the device for silence.
    if (record.portLost) {
        report.failedStep = FailedStep::portLost;
        report.message = "the port " + *record.devicePort +
                         " vanished during the exchange (was the adapter unplugged?); connect "
                         "the device again, then try again";
        DownloadPosition(record, report);
        report.message += IncompleteFirmwareNote(record);
    } else if (record.stage <= ExchangeStage::greeting) {
        report = GreetingFailure(record);
    } else if (record.download) {
        report = DownloadFailure(record);
    } else {
        report = VersionFailure(record);
    }
    report.port = record.devicePort;
    return report;
}

ExchangeReport AccountOfInterrupt(const ExchangeRecord* record) {
    ExchangeReport report;
    report.failedStep = FailedStep::interrupted;
    report.message = "interrupted; the download was stopped and the port closed";
    // A null record leaves only the step and the plain message, with no port and no refusals. The
    // block count is given here only once blocks have begun, whereas DownloadPosition gives it
    // from the first count header.
    if (record != nullptr) {
        report.port = record->devicePort;
        report.refusals = record->refusals;
        if (record->BlocksBegun()) {
            report.blocks = record->blockCount;
            report.block = record->block + 1;
        }
        report.message += IncompleteFirmwareNote(*record);
    }
    return report;
}

// The text opens with "; " so that callers can append it to any message, and the empty string lets
// them do so without a test of their own.
std::string IncompleteFirmwareNote(const ExchangeRecord& record) {
    if (!record.BlocksBegun()) {
        return "";
    }
    return "; the device may now hold an incomplete firmware: download the image again before "
           "you use the device";
}

std::optional<std::string> LineQualityWarning(const ExchangeRecord& record) {
    // Only wrong echoes count; a header that got no echo raises no warning.
    if (record.countWrongEchoes == 0) {
        return std::nullopt;
    }
    // One wrong echo reads "once", three read "3 times".
    const std::string times = record.countWrongEchoes == 1
                                  ? std::string("once")
                                  : std::to_string(record.countWrongEchoes) + " times";
    return "the line corrupted the block count's echo " + times +
           "; on a line this noisy the block checksum and the unprotected block indices can let "
           "an error through: check the cable and download again";
}
