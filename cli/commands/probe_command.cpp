/*
 * Tries the link-up once through a recorder placed between the link and the port interface. The
 * link is closed before anything is reported; success yields the port's name, and a failure is
 * explained from the last recorded exchange and the skipped ports.
 */
#include "cli/commands/probe_command.h"

#include <cstdint>

#include "cli/ports/port_skip.h"
#include "cli/reports/exchange_account.h"
#include "link/serial_link.h"
#include "protocol/exchange_recorder.h"
#include "protocol/link_up.h"

int RunProbeCommand(CommApi& api, ReportFormat format, bool portsNamed, std::ostream& out,
                    std::ostream& err) {
    ExchangeRecorder recorder(api);
    CSerialLink link(recorder);
    std::uint8_t answer[3] = {};
    const LinkUpResult result = LinkUp(link, answer);
    link.Close();
    ExchangeReport report;
    if (result == LinkUpResult::Linked) {
        report.port = link.m_szDevicePort;
    } else {
        report = AccountOfFailure(recorder.Records().back(), SkippedPorts(api), portsNamed);
    }
    if (format == ReportFormat::text && !report.failedStep) {
        out << *report.port << '\n';
    }
    return FinishReport(report, format, out, err);
}
