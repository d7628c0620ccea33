#pragma once
// kelvane-cli doctor: what stops a port from working, and how to fix it.

#include <ostream>
#include <string>
#include <vector>

#include "cli/reports/exchange_report.h"
#include "platform/comm_api.h"
#include "platform/port_identity.h"

enum class DoctorSeverity {
    problem,  // the port cannot be used, or is much slower than it should be
    note,     // worth knowing, nothing to fix
};

struct DoctorFinding {
    std::string name;  // stable, for scripts: "in-use", "permission-denied", "latency-timer", ...
    DoctorSeverity severity = DoctorSeverity::problem;
    std::string message;  // what is wrong and what to do
};

struct PortCheckup {
    std::string port;
    PortIdentity identity;
    std::vector<DoctorFinding> findings;
};

// Examines each of `ports` (opening it, writing nothing); a port among the
// serial `consoles` the system keeps for itself gets the console's note
// instead. Unless the user named the ports, the consoles the list leaves out
// follow with that note.
std::vector<PortCheckup> ExaminePorts(CommApi& api, const std::vector<std::string>& ports,
                                      const PortDescriber& describe,
                                      const std::vector<std::string>& consoles,
                                      bool portsNamed = false);

// Prints each port with its findings (or a JSON object a port and a result
// object). Exit status: 0 when no port has a problem, 1 otherwise.
int RunDoctorCommand(CommApi& api, const PortDescriber& describe,
                     const std::vector<std::string>& consoles, ReportFormat format,
                     std::ostream& out, bool portsNamed = false);
