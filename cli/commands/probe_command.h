#pragma once
// kelvane-cli probe: whether the device can be found and greeted.

#include <ostream>

#include "cli/reports/exchange_report.h"
#include "platform/comm_api.h"

// Link-up with the device (beacon, wake, 115200 baud, greeting), then closes
// the port. On success in text format the last line of `out` is the device's
// port; a failure names the step, the ports concerned and what to do (with
// `portsNamed`, for ports the user chose). Exit status.
int RunProbeCommand(CommApi& api, ReportFormat format, bool portsNamed, std::ostream& out,
                    std::ostream& err);
