#pragma once
// Which listed ports discovery leaves out, and why, so that the diagnostics can
// show the user what the link walks and what it skips.

#include <optional>
#include <string>
#include <string_view>

#include "platform/comm_api.h"

// Why discovery skips this port name; none when it walks it.
std::optional<std::string> PortSkipReason(std::string_view name);

// The listed ports discovery skips, as "name (reason)" joined by ", "; empty
// when it walks every listed port.
std::string SkippedPorts(CommApi& api);
