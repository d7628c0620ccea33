#pragma once
// kelvane-cli probe: whether the device can be found and greeted.

#include <ostream>

#include "cli/probe_report.h"
#include "link/serial_link.h"
#include "platform/comm_api.h"
#include "protocol/link_up.h"

// The report of a link-up that ended with `result` on `link`, whose discovery
// walked the ports of `api`. A failure's message names the step, the ports
// concerned and what to do.
ProbeReport LinkUpReport(CommApi& api, const CSerialLink& link, LinkUpResult result);

// Link-up with the device (beacon, wake, 115200 baud, greeting), then closes
// the port. On success in text format the last line of `out` is the device's
// port. Exit status.
int RunProbeCommand(CommApi& api, ReportFormat format, std::ostream& out, std::ostream& err);
