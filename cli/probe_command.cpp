/*
 * Links up with the device once, closes the port and reports the outcome. The link talks through
 * an ExchangeWatch around the API, so a failure can be explained from what the watch recorded.
 */
#include "cli/probe_command.h"

#include <cstdint>

#include "cli/exchange_account.h"
#include "cli/port_skip.h"
#include "link/serial_link.h"
#include "protocol/exchange_watch.h"
#include "protocol/link_up.h"

int RunProbeCommand(CommApi& api, ReportFormat format, bool portsNamed, std::ostream& out,
                    std::ostream& err) {
    ExchangeWatch watch(api);
    CSerialLink link(watch);
    std::uint8_t answer[3] = {};
    const LinkUpResult result = LinkUp(link, answer);
    link.Close();
    ExchangeReport report;
    if (result == LinkUpResult::Linked) {
        report.port = link.m_szDevicePort;
    } else {
        // The last record is the exchange that stopped the link-up; the skipped ports are added in
        // case the device is on one of them.
        report = AccountOfFailure(watch.Records().back(), SkippedPorts(api), portsNamed);
    }
    // In JSON format the port is part of the object FinishReport writes, so a bare line here would
    // spoil the output.
    if (format == ReportFormat::text && !report.failedStep) {
        out << *report.port << '\n';
    }
    return FinishReport(report, format, out, err);
}
