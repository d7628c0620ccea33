#pragma once
// kelvane-cli ports: the ports discovery walks.

#include <ostream>

#include "platform/comm_api.h"

// Prints the system's port names one a line on out, in discovery's order; a
// name that discovery skips is marked with the reason. When the system lists no
// port, out stays empty and one line on err says so. Exit status: 0.
int RunPortsCommand(CommApi& api, std::ostream& out, std::ostream& err);
