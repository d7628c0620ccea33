#include "cli/version_command.h"

#include "cli/dialog_run.h"
#include "cli/interrupt.h"
#include "cli/link_watch.h"
#include "firmware/version.h"
#include "res/resource.h"

namespace {

// Why no version came, as far as the line shows it, and what the user can do.
void Explain(const LinkWatch& watch, ProbeReport& report) {
    if (!watch.PortsListed()) {
        report.failedStep = FailedStep::noPorts;
        report.message = "no serial ports; connect the device, or name its port with --port";
    } else if (!watch.DevicePort()) {
        report.failedStep = FailedStep::noBeacon;
        report.message =
            "no device beacon on any port; check that the device is connected and powered, "
            "and run 'kelvane-cli probe' to see the ports that were walked";
    } else if (!watch.Greeted()) {
        report.failedStep = FailedStep::noGreeting;
        report.message = "the device on " + *watch.DevicePort() +
                         " did not answer the greeting; power the device off and on, then try "
                         "again";
    } else {
        report.failedStep = FailedStep::noVersion;
        report.message = "the device on " + *watch.DevicePort() +
                         " gave no valid firmware version; try again, and run 'kelvane-cli "
                         "probe' to check the link";
    }
}

}  // namespace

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
        Explain(watch, report);
    }
    return FinishReport(report, format, out, err);
}
