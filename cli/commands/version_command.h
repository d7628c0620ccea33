#pragma once
// `kelvane-cli version`: the updater's own dialog on the console window
// system. Its start-up reads the device's version, as the dialog does before
// it is first shown; once the dialog is idle the user closes it.

#include <ostream>

#include "cli/reports/exchange_report.h"
#include "platform/comm_api.h"

// Prints the version text; exit 0 when a version was read, 1 when the dialog
// shows "-.--" (with the step that failed and what to do on `err`), 130 when
// interrupted.
// `portsNamed`: the user chose the ports, which the advice takes into account.
int RunVersionCommand(CommApi& api, ReportFormat format, bool portsNamed, std::ostream& out,
                      std::ostream& err);
