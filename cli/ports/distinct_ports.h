#pragma once
// The ports named on the command line, each once: a port named twice, or by
// two names (a symbolic link such as /dev/serial/by-id/... and the device it
// leads to), would be walked twice, and a station would make two units that
// fight over one port.

#include <functional>
#include <string>
#include <vector>

// Whether two port names lead to one port.
using SamePortTest = std::function<bool(const std::string&, const std::string&)>;

struct DistinctPorts {
    std::vector<std::string> ports;  // in the order named, each under its first name
    // One line a port named more than once, for the user: "pts/8 is named
    // twice; it is walked once".
    std::vector<std::string> notes;
};

DistinctPorts TakeEachPortOnce(const std::vector<std::string>& named, const SamePortTest& same);
