#include "cli/version_command.h"

#include "cli/dialog_run.h"
#include "cli/interrupt.h"
#include "cli/link_watch.h"
#include "firmware/version.h"
#include "res/resource.h"

int RunVersionCommand(CommApi& api, ReportFormat format, std::ostream& out, std::ostream& err) {
    LinkWatch watch(api);
    std::string shown;
    ConsoleWindowSystem ui([&shown](const UiEvent& event, const HeadlessWindowSystem&) {
        if (event.Is(UiEvent::Kind::Text, IDC_DEVICE_VERSION)) {
            shown = event.text;
        }
    });
    if (RunUpdaterDialog(ui, watch)) {
        err << "kelvane-cli: interrupted\n";
        return InterruptClosesDialog::kExitStatus;
    }

    ProbeReport report;
    report.port = watch.DevicePort();
    if (!shown.empty() && shown != kNoVersionText) {
        report.version = shown;
        if (format == ReportFormat::text) {
            out << shown << '\n';
        }
    } else {
        ExplainLinkFailure(watch, report);
    }
    return FinishReport(report, format, out, err);
}
