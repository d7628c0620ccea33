#pragma once
// kelvane-cli ports: the ports discovery walks.

#include <ostream>

#include "platform/comm_api.h"

// Prints the system's port names one a line, in discovery's order; a name that
// discovery skips is marked with the reason. Exit status.
int RunPortsCommand(CommApi& api, std::ostream& out);
