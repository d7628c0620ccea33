#pragma once
// kelvane-cli ports: the ports discovery walks, and what the system knows of
// each (the adapter's IDs and strings, its USB location, the driver).

#include <ostream>

#include "cli/ports/port_presence.h"
#include "cli/reports/exchange_report.h"
#include "platform/comm_api.h"
#include "platform/port_identity.h"

// Prints the ports in discovery's order, one a line on out: in text the name,
// then what `describe` knows of it, starting in one column
// ("ttyUSB0  FTDI FT232R USB UART  0403:6001  serial A50285BI  at 1-1.4  (ftdi_sio)"),
// a name that discovery skips marked with the reason, a name that `present`
// finds no port of (one named with --port) marked missing; in JSON one object a
// port: {"port", "skipped", "missing", "usb", "vendor_id", "product_id",
// "manufacturer", "product", "serial", "location", "driver", "description",
// "latency_timer_ms"}, unknown values null. When the system lists no port, out
// stays empty and one line on err says so. Exit status: 0.
int RunPortsCommand(CommApi& api, const PortDescriber& describe, const PortPresence& present,
                    ReportFormat format, std::ostream& out, std::ostream& err);
