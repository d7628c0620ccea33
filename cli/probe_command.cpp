#include "cli/probe_command.h"

#include <cstdint>
#include <string>

#include "cli/port_skip.h"

namespace {

// The walked ports that cannot even be opened, each with the system's reason:
// besides a missing device the usual cause of a missing beacon (another program
// holds the port, or this user may not open it).
std::string PortsThatDoNotOpen(CommApi& api) {
    std::string list;
    for (const std::string& name : api.ListPorts()) {
        if (PortSkipReason(name)) {
            continue;
        }
        const CommHandle h = api.OpenPort(api.PortPath(name.c_str()));
        if (h == kInvalidCommHandle) {
            list += (list.empty() ? "" : ", ") + name + " (" + api.LastErrorText() + ")";
        } else {
            api.CloseHandle(h);
        }
    }
    return list;
}

std::string NoBeaconMessage(CommApi& api, const CSerialLink& link, const std::string& skipped) {
    std::string message =
        "no device beacon on any of " + std::to_string(link.ListedPortCount()) + " ports";
    if (!skipped.empty()) {
        message += ", skipped " + skipped;
    }
    const std::string unopened = PortsThatDoNotOpen(api);
    if (!unopened.empty()) {
        message += "; cannot open " + unopened +
                   "; check the port names, that no other program holds a port and that you may "
                   "open it, and ";
    } else {
        message += "; check ";
    }
    return message + "that the device is connected and powered, and waiting for an update";
}

// Discovery found nothing to walk: the system lists no port, or only ports it skips.
std::string NothingWalkedMessage(const std::string& skipped) {
    if (skipped.empty()) {
        return "no serial ports; connect the device, or name its port with --port";
    }
    return "no port to walk: skipped " + skipped + "; name the device's port with --port, by a " +
           "name of at most " + std::to_string(CSerialLink::kPortNameSize - 1) + " characters";
}

}  // namespace

ProbeReport LinkUpReport(CommApi& api, const CSerialLink& link, LinkUpResult result) {
    ProbeReport report;
    switch (result) {
        case LinkUpResult::Linked:
            report.port = link.m_szDevicePort;
            break;
        case LinkUpResult::NoPorts:
        case LinkUpResult::NoBeacon: {
            report.failedStep =
                result == LinkUpResult::NoPorts ? FailedStep::noPorts : FailedStep::noBeacon;
            const std::string skipped = SkippedPorts(api);
            report.message = link.ListedPortCount() == 0 ? NothingWalkedMessage(skipped)
                                                         : NoBeaconMessage(api, link, skipped);
            break;
        }
        case LinkUpResult::NoGreeting:
            report.port = link.m_szDevicePort;
            report.failedStep = FailedStep::noGreeting;
            report.message = "the device on " + std::string(link.m_szDevicePort) +
                             " did not answer the greeting; power the device off and on, then "
                             "try again";
            break;
    }
    return report;
}

int RunProbeCommand(CommApi& api, ReportFormat format, std::ostream& out, std::ostream& err) {
    CSerialLink link(api);
    std::uint8_t answer[3] = {};
    const LinkUpResult result = LinkUp(link, answer);
    link.Close();
    const ProbeReport report = LinkUpReport(api, link, result);
    if (format == ReportFormat::text && !report.failedStep) {
        out << *report.port << '\n';
    }
    return FinishReport(report, format, out, err);
}
