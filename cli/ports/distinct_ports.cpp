/*
 * Groups the named ports by the port they lead to, in order of first mention, then gives one name
 * for each group and a note for each group named more than once. The caller's test decides what
 * counts as one port. Work grows with names times groups, which suits a command line.
 */
#include "cli/ports/distinct_ports.h"

#include <algorithm>
#include <cstddef>

namespace {

// "a", "a and b", "a, b and c".
std::string ListedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // For three names, i = 1 gives ", " and i = 2, the last, gives " and ": "a, b and c".
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

std::string NamedAgainNote(const std::vector<std::string>& spellings, std::size_t times) {
    // Several spellings are listed by name; a single one repeated is counted instead, as "twice"
    // or "3 times".
    if (spellings.size() > 1) {
        return ListedNames(spellings) + " name one port; it is walked once";
    }
    const std::string count = times == 2 ? "twice" : std::to_string(times) + " times";
    return spellings.front() + " is named " + count + "; it is walked once";
}

}  // namespace

DistinctPorts TakeEachPortOnce(const std::vector<std::string>& named, const SamePortTest& same) {
    struct Port {
        std::vector<std::string> spellings;
        std::size_t times = 0;
    };
    std::vector<Port> ports;
    for (const std::string& name : named) {
        auto port = std::find_if(ports.begin(), ports.end(), [&](const Port& known) {
            // Compares with the group's first spelling alone, so the test must hold between any
            // two names of one port.
            return same(known.spellings.front(), name);
        });
        if (port == ports.end()) {
            // Starts at 0 because the increment below counts this mention too. insert returns a
            // valid iterator even when the vector has moved its elements.
            port = ports.insert(ports.end(), Port{{name}, 0});
        } else if (std::find(port->spellings.begin(), port->spellings.end(), name) ==
                   port->spellings.end()) {
            // Spellings are kept distinct while times counts every mention: a, a and a link to a
            // give two spellings and three times.
            port->spellings.push_back(name);
        }
        ++port->times;
    }
    DistinctPorts distinct;
    for (const Port& port : ports) {
        distinct.ports.push_back(port.spellings.front());
        if (port.times > 1) {
            distinct.notes.push_back(NamedAgainNote(port.spellings, port.times));
        }
    }
    return distinct;
}
