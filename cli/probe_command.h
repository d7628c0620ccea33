#pragma once
// The diagnostics of kelvane-cli: which ports discovery walks, and whether the
// device can be found and greeted.

#include <ostream>

#include "platform/comm_api.h"

// Prints the port names discovery walks, one a line, in its order. Exit status.
int RunPortsCommand(CommApi& api, std::ostream& out);

// Link-up with the device (beacon, wake, 115200 baud, greeting), then closes
// the port. On success the last line of `out` is the device's port. Exit status.
int RunProbeCommand(CommApi& api, std::ostream& out, std::ostream& err);
