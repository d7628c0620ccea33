#pragma once
// The station behind `kelvane-cli station IMAGE`: the download of `kelvane-cli download` into
// many devices at once, one `kelvane-cli download --json` process a unit, at
// most `jobs` at a time. The image is read once; every unit downloads a
// private copy of those bytes, so that a file changed during the run reaches
// no unit.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/ports/port_filter.h"
#include "platform/comm_api.h"
#include "platform/port_identity.h"
#include "station/station_events.h"
#include "station/web/serve_address.h"

// How the station shows its units to a person or a program (see
// TerminalView and JsonView).
enum class StationStyle { terminal, lines, json };

struct StationOptions {
    std::string image;
    std::string sha256;  // the image's expected SHA-256 in hex; empty for any
    int jobs = 0;        // units downloading at once; 0 for all
    int retries = 0;
    bool verify = true;
    std::string history;  // empty for none
    StationStyle style = StationStyle::lines;
    // Where the station's page is served while it runs; none for no page.
    std::optional<ServeAddress> serve;
    // The ports the user named (by name or by their adapter); empty to take
    // every listed port that carries the device's beacon.
    std::vector<std::string> namedPorts;
    // With `watch`: only the ports whose adapter matches, asked again each
    // round (the ports named above, or every listed one).
    PortFilter filter;
    PortDescriber describe;
    std::string program;  // the kelvane-cli that serves each unit
    // Keep running: a unit is taken as soon as its beacon appears on a free
    // port, and a port whose unit has ended waits for that unit to go away.
    bool watch = false;
    int count = 0;  // with `watch`: stop once this many units have ended; 0 for never
    // The terminal's width for the final table, whose rows are cut to it; 0
    // for rows whole (a pipe, a file, or --wide).
    int tableColumns = 0;
};

// Exit 0 when every unit's download was verified (or, with --no-verify,
// ended without a fault), 4 when the only shortfall is unconfirmed units, 1
// when any failed or none was found, 130 when a unit was interrupted. A watch
// stopped while no unit was downloading ends as if its units were all there
// were.
int RunStation(CommApi& api, const StationOptions& options, StationEvents& views,
               std::ostream& err);
// The station with the views its options name: the terminal's or JSON on
// `out` and `err`, and the page when it is served.
int RunStationCommand(CommApi& api, const StationOptions& options, std::ostream& out,
                      std::ostream& err);
