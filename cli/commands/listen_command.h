#pragma once
// kelvane-cli ports --listen: which ports carry the device's beacon, found
// without writing a byte.

#include <cstdint>
#include <ostream>

#include "cli/reports/exchange_report.h"
#include "platform/comm_api.h"

// Listens on every port the commands walk for `ms` milliseconds at once and
// prints one line (or JSON object) a port: beacon, no beacon, not opened and
// why, or skipped. Exit status: 0 when some port carries the beacon, 1 when none does.
int RunListenCommand(CommApi& api, std::uint32_t ms, ReportFormat format, std::ostream& out,
                     std::ostream& err);
