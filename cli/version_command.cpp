/*
 * Runs the updater's dialog without a screen to learn the device's version, then reports it in the
 * format asked for. The dialog works through a watch whose records are read once it has ended,
 * while a view callback catches the version text. An interruption is reported first, then a
 * version, then the last recorded exchange as a failure, and last the lack of ports.
 */
#include "cli/version_command.h"

#include "cli/dialog_run.h"
#include "cli/exchange_account.h"
#include "cli/interrupt.h"
#include "cli/port_skip.h"
#include "firmware/version.h"
#include "protocol/exchange_watch.h"
#include "res/resource.h"

int RunVersionCommand(CommApi& api, ReportFormat format, std::ostream& out, std::ostream& err) {
    ExchangeWatch watch(api);
    std::string shown;
    ConsoleWindowSystem ui([&shown](const UiEvent& event, const HeadlessWindowSystem&) {
        // Each new text replaces the one before, so shown ends as the last one.
        if (event.Is(UiEvent::Kind::Text, IDC_DEVICE_VERSION)) {
            shown = event.text;
        }
    });
    const bool interrupted = RunUpdaterDialog(ui, watch);
    const std::vector<ExchangeRecord> records = watch.Records();

    ExchangeReport report;
    if (interrupted) {
        report.failedStep = FailedStep::interrupted;
        report.message = "interrupted; the port was closed";
        FinishReport(report, format, out, err);
        return InterruptClosesDialog::kExitStatus;
    }
    // The placeholder text means no valid version, so it counts as a failure.
    if (!shown.empty() && shown != kNoVersionText) {
        report.version = shown;
        if (!records.empty()) {
            report.port = records.back().devicePort;
        }
        if (format == ReportFormat::text) {
            out << shown << '\n';
        }
    } else if (!records.empty()) {
        report = AccountOfFailure(records.back(), SkippedPorts(api));
    } else {
        report.failedStep = FailedStep::noPorts;
        report.message = "no serial ports; connect the device, or name its port with --port";
    }
    return FinishReport(report, format, out, err);
}
