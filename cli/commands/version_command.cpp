/*
 * Learns the version by watching what the dialog puts in its version field, while a recorder keeps
 * the exchanges behind it. Once the dialog has run, the outcome is an interruption, a version, or
 * a failure explained from the last record.
 */
#include "cli/commands/version_command.h"

#include "cli/commands/dialog_run.h"
#include "cli/ports/port_skip.h"
#include "cli/reports/exchange_account.h"
#include "cli/system/interrupt.h"
#include "firmware/version.h"
#include "protocol/exchange_recorder.h"
#include "res/resource.h"

int RunVersionCommand(CommApi& api, ReportFormat format, bool portsNamed, std::ostream& out,
                      std::ostream& err) {
    ExchangeRecorder recorder(api);
    std::string shown;
    ConsoleWindowSystem ui([&shown](const UiEvent& event, const HeadlessWindowSystem&) {
        if (event.Is(UiEvent::Kind::Text, IDC_DEVICE_VERSION)) {
            // Each new text replaces the one before, so the last one shown is what counts.
            shown = event.text;
        }
    });
    InterruptClosesDialog interrupt(ui);
    const bool interrupted = RunUpdaterDialog(ui, recorder, interrupt);
    const std::vector<ExchangeRecord> records = recorder.Records();

    ExchangeReport report;
    // Tested first, because a version may already have been shown when the interruption came. The
    // status FinishReport returns is dropped in favour of the one for interruptions.
    if (interrupted) {
        report.failedStep = FailedStep::interrupted;
        report.message = "interrupted; the port was closed";
        FinishReport(report, format, out, err);
        return InterruptClosesDialog::kExitStatus;
    }
    // An empty text means the field was never filled; the dialog's text for no version counts as a
    // failure too.
    if (!shown.empty() && shown != kNoVersionText) {
        report.version = shown;
        if (!records.empty()) {
            report.port = records.back().devicePort;
        }
        if (format == ReportFormat::text) {
            out << shown << '\n';
        }
    } else {
        // No record: the dialog ended before its query listed any port.
        report = AccountOfFailure(records.empty() ? ExchangeRecord{} : records.back(),
                                  SkippedPorts(api), portsNamed);
    }
    return FinishReport(report, format, out, err);
}
