#include "cli/commands/download_command.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "cli/commands/dialog_run.h"
#include "cli/commands/image_snapshot.h"
#include "cli/history/history.h"
#include "cli/ports/port_skip.h"
#include "cli/reports/exchange_account.h"
#include "cli/reports/image_digest.h"
#include "cli/reports/image_refusal.h"
#include "cli/reports/image_warnings.h"
#include "cli/system/interrupt.h"
#include "firmware/image_facts.h"
#include "firmware/image_layout.h"
#include "firmware/sha256.h"
#include "firmware/version.h"
#include "platform/printable_text.h"
#include "protocol/exchange_recorder.h"
#include "res/resource.h"

namespace {

constexpr const char* kFailed = "Fail Download!";

// What the dialog showed while the command ran, as far as the command needs it.
struct Shown {
    std::string versionBefore;                // 1008 before the first download
    std::string imageVersion;                 // 1006
    std::optional<std::string> versionAfter;  // 1008 once "Success Download!" was shown
    // The recorder's record count as each download set its bar: the download's
    // exchange is the record that follows.
    std::vector<std::size_t> attempts;
};

nlohmann::ordered_json VersionOrNull(const std::string& text) {
    return text.empty() || text == kNoVersionText ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(text);
}

std::optional<std::string> VersionOrNone(const std::string& text) {
    return text.empty() || text == kNoVersionText ? std::nullopt : std::optional(text);
}

// The number a version's text stands for ("1.04" is 104); nullopt for none.
std::optional<int> VersionNumber(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != '.') {
            return std::nullopt;
        }
    }
    return digits.empty() || digits.size() > 5 ? std::nullopt : std::optional(std::stoi(digits));
}

// The record of the download that began as attempt `attempt` (from 0), if its link-up began.
const ExchangeRecord* AttemptRecord(const std::vector<ExchangeRecord>& records, const Shown& shown,
                                    std::size_t attempt) {
    if (attempt >= shown.attempts.size() || shown.attempts[attempt] >= records.size()) {
        return nullptr;
    }
    return &records[shown.attempts[attempt]];
}

class DownloadRun {
  public:
    DownloadRun(CommApi& api, const DownloadOptions& options, std::ostream& out, std::ostream& err)
        : m_api(api),
          m_options(options),
          m_out(out),
          m_err(err),
          m_recorder(api),
          m_view(options.style, out, err,
                 [start = std::chrono::steady_clock::now()] {
                     return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                         .count();
                 }),
          m_ui([this](const UiEvent& event, const HeadlessWindowSystem&) { Show(event); },
               [this] { m_view.Settle(); }) {}

    int Run() {
        // Nothing is opened for the dialog, and no device woken, until the
        // image has a consistent copy: never the user's live file.
        const std::optional<ImageRefusal> refusal =
            m_options.privateCopySha256.empty()
                ? m_snapshot.Take(m_options.image)
                : m_snapshot.Adopt(m_options.image, m_options.privateCopySha256);
        if (refusal) {
            ExchangeReport report;
            report.failedStep = refusal->step;
            report.message = refusal->message;
            return Finish(report, 1);
        }
        m_imageSha256 = m_snapshot.Sha256();
        if (!m_options.sha256.empty()) {
            if (std::optional<std::string> mismatch = ImageDigestProblem(
                    m_options.image, m_imageSha256, m_options.sha256, "--sha256")) {
                ExchangeReport report;
                report.failedStep = FailedStep::notAnImage;
                report.message = *mismatch;
                return Finish(report, 1);
            }
        }
        AnnounceUnsentBytes();
        // The start-up version query wakes the device: the history must have
        // taken the start line before it.
        if (!RecordStart()) {
            return 1;
        }
        m_ui.AnswerFileDialogsWith(m_snapshot.Path());
        m_ui.Then([](HeadlessWindowSystem& dialog) { dialog.Press(IDC_FIRMWARE_FILE); });
        // A refused image left "Start" disabled: pressing it does nothing,
        // and nothing is sent that would downgrade the device.
        m_ui.Then([this](HeadlessWindowSystem& dialog) {
            if (dialog.Enabled(IDC_START)) {
                NoteDowngrade();
            }
            dialog.Press(IDC_START);
        });
        m_ui.Then([this](HeadlessWindowSystem& dialog) { RetryIfFailed(dialog); });
        const bool interrupted = RunUpdaterDialog(m_ui, m_recorder, m_interrupt);
        m_records = m_recorder.Records();
        if (interrupted) {
            ExchangeReport report =
                AccountOfInterrupt(m_view.Succeeded() ? nullptr : LastAttempt());
            if (m_view.Succeeded()) {
                report.message =
                    "interrupted after \"Success Download!\", before the device's "
                    "new version was read; run 'kelvane-cli version' to read it";
            }
            return Finish(report, InterruptClosesDialog::kExitStatus);
        }
        if (!m_view.Succeeded()) {
            return Finish(FailureReport(), 1);
        }
        return Verify();
    }

    // A stop that came after the dialog had ended, while the result was said
    // or recorded, no longer changes the result; the program still ends as
    // stopped, so that whoever stopped it sees that it was.
    int StatusAfterStops(int status) {
        if (!m_interrupt.StopWatching() || status == InterruptClosesDialog::kExitStatus) {
            return status;
        }
        m_err << "kelvane-cli: interrupted after the download had ended; its result above "
                 "stands\n";
        return InterruptClosesDialog::kExitStatus;
    }

  private:
    void Show(const UiEvent& event) {
        m_view.Show(event);
        if (event.Is(UiEvent::Kind::ProgressRange, IDC_PROGRESS)) {
            m_shown.attempts.push_back(m_recorder.RecordCount());
            m_shown.versionAfter.reset();
        } else if (event.Is(UiEvent::Kind::Text, IDC_DEVICE_VERSION) && !event.text.empty()) {
            if (m_view.Succeeded()) {
                m_shown.versionAfter = event.text;
            } else if (m_shown.attempts.empty()) {
                m_shown.versionBefore = event.text;
            }
        } else if (event.Is(UiEvent::Kind::Text, IDC_FILE_VERSION)) {
            m_shown.imageVersion = event.text;
        }
    }

    // An older image than the device runs may well be meant (a rollback), but
    // the user should know before it starts.
    void NoteDowngrade() {
        const std::optional<int> running = VersionNumber(m_shown.versionBefore);
        const std::optional<int> image = VersionNumber(m_shown.imageVersion);
        if (!running || !image || *image >= *running) {
            return;
        }
        const std::string note = "this downgrades the device from " + m_shown.versionBefore +
                                 " to " + m_shown.imageVersion;
        if (m_options.style == DownloadView::Style::json) {
            nlohmann::ordered_json json;
            json["event"] = "downgrade";
            json["version_before"] = m_shown.versionBefore;
            json["image_version"] = m_shown.imageVersion;
            json["message"] = note;
            WriteJsonLine(json, m_out);
        } else {
            m_err << "kelvane-cli: note: " << note << '\n';
        }
    }

    // Bytes the image carries that no download sends are worth knowing before
    // it starts, not after.
    void AnnounceUnsentBytes() {
        const ImageFacts facts = ReadImageFacts(m_snapshot.Path().c_str());
        if (facts.outcome == IMG_VALID && facts.length) {
            m_unsentBytes = UnsentPayloadBytes(*facts.length);
            for (const std::string& warning :
                 ImageDownloadWarnings(m_options.image, *facts.length)) {
                m_err << "kelvane-cli: warning: " << warning << '\n';
            }
        }
    }

    // After "Fail Download!", or a download the device refused blocks in, the
    // user presses "Start" again, as often as the retries allow; a refused
    // image or a file that did not open is no download that failed.
    void RetryIfFailed(HeadlessWindowSystem& dialog) {
        const int attempt = static_cast<int>(m_shown.attempts.size());
        m_records = m_recorder.Records();
        const bool noisy = m_view.Succeeded() && NoisyLine() != nullptr;
        if ((m_view.LastMessage() != kFailed && !noisy) || attempt > m_options.retries) {
            return;
        }
        const ExchangeReport failed = noisy ? NoisyLineReport(*NoisyLine()) : FailureReport();
        if (m_options.style == DownloadView::Style::json) {
            nlohmann::ordered_json json;
            json["event"] = "attempt_failed";
            json["attempt"] = attempt;
            json["attempts"] = m_options.retries + 1;
            json["failed_step"] = FailedStepName(*failed.failedStep);
            json["message"] = failed.message;
            WriteJsonLine(json, m_out);
        } else {
            // The failure's message box has ended the bar's line already.
            m_err << "kelvane-cli: attempt " << attempt << " of " << m_options.retries + 1
                  << " failed: " << failed.message << "; trying again\n";
        }
        dialog.Press(IDC_START);
        m_ui.Then([this](HeadlessWindowSystem& next) { RetryIfFailed(next); });
    }

    // The last attempt's record when the device refused a block or a block
    // index in it, or the block count's echo never came back right: the line
    // corrupts bytes, and with an XOR checksum and unprotected indices a
    // corruption the device did not notice may have gone through (or the
    // device took another count), so the device's image cannot be trusted.
    const ExchangeRecord* NoisyLine() const {
        const ExchangeRecord* record = LastAttempt();
        return record != nullptr && (record->refusals > 0 || record->CountNeverAgreed()) ? record
                                                                                         : nullptr;
    }

    static ExchangeReport NoisyLineReport(const ExchangeRecord& record) {
        ExchangeReport report;
        report.port = record.devicePort;
        report.blocks = record.blockCount;
        report.refusals = record.refusals;
        report.failedStep = FailedStep::noisyLine;
        std::vector<std::string> seen;
        if (record.CountNeverAgreed()) {
            const int missing = record.countHeaders - record.countWrongEchoes;
            seen.push_back("the device never echoed the block count right (" +
                           std::to_string(record.countHeaders) + " count headers sent, " +
                           (missing > 0 ? std::to_string(missing) + " not echoed, " : "") +
                           std::to_string(record.countWrongEchoes) +
                           " echoed wrong), and the download went on without an agreed count");
        }
        if (record.refusals > 0) {
            const std::uint32_t corrupted = std::max<std::uint32_t>(record.blocksResent, 1);
            seen.push_back("the line corrupted " + std::to_string(corrupted) + " of " +
                           std::to_string(record.blockCount) +
                           " blocks (the device refused them and they were sent again)");
        }
        report.message = seen.front() + (seen.size() > 1 ? ", and " + seen.back() : "") +
                         (record.CountNeverAgreed()
                              ? "; the device may have taken another count, or a damaged image"
                              : "; an error the block checksum cannot catch may have gone "
                                "through as well, so the device may hold a damaged image") +
                         ": check the cable and download again";
        return report;
    }

    // Why the device's version after the download, though it is the image's,
    // cannot tell whether the download took; nullopt when it can.
    std::optional<std::string> WhyTheVersionCannotTell(const std::string& after) const {
        if (m_unsentBytes > 0) {
            // The device takes its version from the trailer, which no download sends.
            return "the image does not end on a whole block, so its trailer, which carries its "
                   "version, is never sent, and the device's version cannot tell whether the "
                   "download took; rebuild the image to a whole number of " +
                   std::to_string(kImageBlockSize) + "-byte blocks";
        }
        if (VersionOrNone(m_shown.versionBefore) != after) {
            return std::nullopt;
        }
        return "it ran " + after +
               " before the download, so its version cannot tell whether the download took (the "
               "device acknowledged every block and \"END\")";
    }

    const ExchangeRecord* LastAttempt() const {
        return m_shown.attempts.empty()
                   ? nullptr
                   : AttemptRecord(m_records, m_shown, m_shown.attempts.size() - 1);
    }

    ExchangeReport FailureReport() const {
        ExchangeReport report;
        const std::string& message = m_view.LastMessage();
        if (message == "File Open Failed" || message != kFailed) {
            // The bytes the dialog judged say which rule they break, or why they did not open.
            const std::optional<std::string> reason = ImageRefusalReason(m_snapshot.Path());
            if (message == "File Open Failed") {
                report.failedStep = FailedStep::imageUnreadable;
                report.message = CopyOpenFailure();
            } else {
                report.failedStep = FailedStep::notAnImage;
                report.message = "a download refuses '" + PrintableText(m_options.image) + "': " +
                                 reason.value_or("it is not a firmware image for the device") +
                                 "; choose another file";
            }
            return report;
        }
        const ExchangeRecord* record = LastAttempt();
        if (record == nullptr) {
            report.failedStep = FailedStep::noPorts;
            report.message = "the download did not begin; run it again";
            return report;
        }
        return AccountOfFailure(*record, SkippedPorts(m_api), m_options.portsNamed);
    }

    // The dialog opens the file the download sends, which the door has read
    // whole already: the user's file is not at fault, the file sent is.
    std::string CopyOpenFailure() const {
        const ImageFacts facts = ReadImageFacts(m_snapshot.Path().c_str());
        const std::string why =
            facts.fault != CFile::noFault
                ? FileFaultClause(facts.fault)
                : "it did not open when the dialog chose it, though it opens now";
        if (!m_snapshot.Copied()) {
            return "cannot open '" + PrintableText(m_options.image) + "': " + why +
                   (facts.fault != CFile::noFault ? FileFaultAdvice(facts.fault) : "; try again");
        }
        return "cannot open the copy of '" + PrintableText(m_options.image) +
               "' that this download made to send, '" + PrintableText(m_snapshot.Path()) +
               "': " + why +
               "; the image itself was read whole, so try again, and if this recurs, check the "
               "folder for temporary files (TMPDIR, or TEMP on Windows), or name another";
    }

    // The device's version after the download against the image's, once the
    // line is known to have carried the blocks as sent.
    int Verify() {
        if (const ExchangeRecord* noisy = NoisyLine()) {
            m_verified = false;
            ExchangeReport report = NoisyLineReport(*noisy);
            report.version = VersionOrNone(m_shown.versionAfter.value_or(""));
            if (m_options.style != DownloadView::Style::json) {
                // The result's word ends standard output as every other result's does;
                // standard error says what the line did.
                m_out << "unverified: the device now reports "
                      << report.version.value_or("no version")
                      << ", but the line corrupted what the host saw on the way (noisy-line), so "
                         "the download is not verified\n";
            }
            return Finish(report, kVersionMismatchExit);
        }
        ExchangeReport report;
        const ExchangeRecord* record = LastAttempt();
        if (record != nullptr) {
            report.port = record->devicePort;
            report.blocks = record->blockCount;
            report.refusals = record->refusals;
        }
        const std::string after = m_shown.versionAfter.value_or(kNoVersionText);
        report.version = after == kNoVersionText ? std::nullopt : std::optional(after);
        const bool text = m_options.style != DownloadView::Style::json;
        int status = 0;
        if (!m_options.verify) {
            if (text) {
                m_out << "unverified: the device now reports "
                      << (after == kNoVersionText ? std::string("no version") : after)
                      << "; --no-verify left out the check against the image's version\n";
            }
        } else {
            m_verified = after != kNoVersionText && after == m_shown.imageVersion;
            const std::optional<std::string> cannotTell =
                *m_verified ? WhyTheVersionCannotTell(after) : std::nullopt;
            if (cannotTell) {
                m_verified = false;
                m_unconfirmed = true;
                report.message = "the device reports " + after + ", but " + *cannotTell;
                if (text) {
                    m_out << "unconfirmed: " << report.message << '\n';
                }
                status = kUnconfirmedExit;
            } else if (*m_verified) {
                if (text) {
                    m_out << "verified: the device now reports " << after
                          << ", the image's version\n";
                }
            } else {
                report.failedStep = FailedStep::versionMismatch;
                // The query after the download found no device at all: it went away.
                const bool gone = after == kNoVersionText && !m_records.empty() &&
                                  !m_records.back().download && !m_records.back().devicePort;
                const std::string reported =
                    "after the download the device reports " +
                    (after == kNoVersionText ? std::string("no version") : after) + " instead of " +
                    m_shown.imageVersion + ", the image's version";
                if (gone) {
                    report.message =
                        "after the download the device was not found again: no port carried its "
                        "beacon when its version was to be read (was it unplugged, or did it "
                        "restart?); connect it, then run 'kelvane-cli version' to read the "
                        "version it runs";
                } else if (m_unsentBytes > 0) {
                    report.message = reported;
                    // The trailer lies past the last whole block: no download sends it.
                    report.message += ": the image does not end on a whole block, so its last " +
                                      std::to_string(m_unsentBytes) +
                                      " payload bytes and its trailer are never sent, and "
                                      "downloading it again cannot help; rebuild the image to a "
                                      "whole number of " +
                                      std::to_string(kImageBlockSize) + "-byte blocks";
                } else {
                    report.message =
                        reported +
                        ": it did not take the image as expected; download again (--no-verify "
                        "skips this check, for an image whose trailer carries another number "
                        "than its firmware reports)";
                }
                status = kVersionMismatchExit;
            }
        }
        return Finish(report, status);
    }

    // The download's result, in the word its JSON, the history and the
    // station say it.
    std::string ResultWord(const ExchangeReport& report, int status) const {
        if (status == InterruptClosesDialog::kExitStatus) {
            return "interrupted";
        }
        if (report.failedStep == FailedStep::noisyLine) {
            return "unverified";
        }
        if (report.failedStep) {
            return "failed";
        }
        if (m_unconfirmed) {
            return "unconfirmed";
        }
        return m_verified.value_or(false) ? "verified" : "unverified";
    }

    int Finish(const ExchangeReport& report, int status) {
        m_result = ResultWord(report, status);
        const ExchangeRecord* record = LastAttempt();
        // A failure's own message says what the line did; a success needs the warning.
        std::optional<std::string> warning =
            record != nullptr && m_view.Succeeded() && report.failedStep != FailedStep::noisyLine
                ? LineQualityWarning(*record)
                : std::nullopt;
        const std::optional<std::string> lost = AddToHistory(report);
        if (lost) {
            warning = warning ? *warning + "; " + *lost : *lost;
            status = status == 0 ? kRecordLostExit : status;
        }
        if (m_options.style == DownloadView::Style::json) {
            nlohmann::ordered_json json = ReportJson(report);
            json["version_before"] = VersionOrNull(m_shown.versionBefore);
            json["image_version"] = VersionOrNull(m_shown.imageVersion);
            json["verified"] = m_verified ? nlohmann::ordered_json(*m_verified) : nullptr;
            json["result"] = m_result;
            if (m_unconfirmed) {
                // No step failed, yet the download cannot be taken as good: say why.
                json["ok"] = false;
                json["message"] = report.message;
            }
            json["attempts"] = m_shown.attempts.size();
            json["blocks_resent"] = record != nullptr ? record->blocksResent : 0;
            json["image_sha256"] =
                m_imageSha256.empty() ? nullptr : nlohmann::ordered_json(m_imageSha256);
            json["warning"] = warning ? nlohmann::ordered_json(*warning) : nullptr;
            json["recorded"] = m_options.history.empty() ? nlohmann::ordered_json(nullptr)
                                                         : nlohmann::ordered_json(!lost);
            WriteJsonLine(json, m_out);
        }
        if (report.failedStep) {
            m_err << "kelvane-cli: " << report.message << '\n';
        }
        if (warning) {
            m_err << "kelvane-cli: warning: " << *warning << '\n';
        }
        if (m_snapshot.Copied() && !m_snapshot.StillHeldBy(m_options.image)) {
            m_err << "kelvane-cli: warning: '" << PrintableText(m_options.image)
                  << "' changed during the download: what was sent, and what the history "
                     "records, is the file as it was when the download started (SHA-256 "
                  << m_snapshot.Sha256().substr(0, 16) << "...)\n";
        }
        return status;
    }

    // The start line, with what is known before the device is woken; false,
    // with one line on standard error, when the history cannot take it.
    bool RecordStart() {
        if (m_options.history.empty()) {
            return true;
        }
        HistoryEntry entry = HistoryEntryNow(m_options.image);
        m_historyId = entry.id;
        entry.imageSha256 = m_imageSha256;
        const ImageFacts facts = ReadImageFacts(m_snapshot.Path().c_str());
        if (facts.outcome == IMG_VALID) {
            entry.imageVersion = VersionText(facts.storedVersion);
        }
        entry.result = kStartedResult;
        if (const std::string problem = AppendHistory(m_options.history, entry); !problem.empty()) {
            m_err << "kelvane-cli: cannot add this download to the history '"
                  << PrintableText(m_options.history) << "': " << problem
                  << "; name another file with --history, or give --history '' to keep none "
                     "(the device was not touched)\n";
            return false;
        }
        return true;
    }

    // The end line, with the start line's id; what was lost when it could not be written.
    std::optional<std::string> AddToHistory(const ExchangeReport& report) {
        if (m_options.history.empty()) {
            return std::nullopt;
        }
        HistoryEntry entry = HistoryEntryNow(m_options.image);
        // An image refused at the door was never started: its end stands alone.
        if (!m_historyId.empty()) {
            entry.id = m_historyId;
        }
        // The port of the last exchange that reached the device: a refused
        // image still had the start-up query find it.
        entry.port = report.port;
        for (auto record = m_records.rbegin(); !entry.port && record != m_records.rend();
             ++record) {
            entry.port = record->devicePort;
        }
        if (entry.port && m_options.describe) {
            const PortIdentity identity = m_options.describe(*entry.port);
            entry.usbSerial = identity.serial;
            entry.location = identity.location;
        }
        entry.versionBefore = VersionOrNone(m_shown.versionBefore);
        entry.versionAfter =
            m_shown.versionAfter ? VersionOrNone(*m_shown.versionAfter) : std::nullopt;
        entry.imageSha256 = m_imageSha256;
        entry.imageVersion = VersionOrNone(m_shown.imageVersion);
        entry.result = m_result;
        if (report.failedStep) {
            entry.failedStep = std::string(FailedStepName(*report.failedStep));
            entry.failedMessage = report.message;
            entry.failedBlock = report.block;
        }
        entry.retries =
            m_shown.attempts.empty() ? 0 : static_cast<std::uint32_t>(m_shown.attempts.size() - 1);
        entry.durationSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        const std::string problem = AppendHistory(m_options.history, entry);
        if (problem.empty()) {
            return std::nullopt;
        }
        const std::string lost = "the history '" + PrintableText(m_options.history) +
                                 "' could not take this download's end: " + problem +
                                 "; it shows the download as interrupted (free space, or name "
                                 "another file with --history)";
        m_err << "kelvane-cli: warning: " << lost << '\n';
        return lost;
    }

    CommApi& m_api;
    const DownloadOptions& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    ExchangeRecorder m_recorder;
    DownloadView m_view;
    ConsoleWindowSystem m_ui;
    // Watches for stop signals before the snapshot is taken, so that a stop at
    // any moment still removes it.
    InterruptClosesDialog m_interrupt{m_ui};
    ImageSnapshot m_snapshot;
    Shown m_shown;
    std::vector<ExchangeRecord> m_records;
    std::optional<bool> m_verified;
    bool m_unconfirmed = false;  // the device reports the image's version, which cannot tell
    std::string m_result;        // "verified", "unconfirmed", ...: set as the download ends
    std::string m_imageSha256;
    std::string m_historyId;          // of the start line, for the end line
    std::uint32_t m_unsentBytes = 0;  // payload past the last whole block
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

}  // namespace

int RunDownloadCommand(CommApi& api, const DownloadOptions& options, std::ostream& out,
                       std::ostream& err) {
    DownloadRun run(api, options, out, err);
    return run.StatusAfterStops(run.Run());
}
