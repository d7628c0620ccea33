/*
 * Walks the listed ports once and gathers for each its identity, the reason discovery skips it and
 * whether the system has it. In JSON each port is written as soon as it is known. In text the rows
 * are collected first, because the details column depends on the longest name, and PrintLines
 * writes them at the end. Skipped and missing ports are reported like the others and do not affect
 * the exit status.
 */
#include "cli/commands/ports_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/ports/port_skip.h"
#include "cli/reports/json_text.h"
#include "platform/printable_text.h"

namespace {

// "0403".
std::string UsbIdText(std::uint16_t id) {
    // Four hex digits and the terminating null; a 16-bit value never needs more.
    char text[5];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// Every key is written for every port, with null for what is unknown, so a reader can rely on a
// fixed set of keys. The IDs are strings of four hex digits, and null for a port that is not USB.
nlohmann::ordered_json PortJson(const PortIdentity& identity,
                                const std::optional<std::string>& skipped, bool missing) {
    nlohmann::ordered_json json;
    json["port"] = identity.name;
    json["skipped"] = skipped ? nlohmann::ordered_json(*skipped) : nullptr;
    json["missing"] = missing;
    json["usb"] = identity.usb;
    json["vendor_id"] =
        identity.usb ? nlohmann::ordered_json(UsbIdText(identity.vendorId)) : nullptr;
    json["product_id"] =
        identity.usb ? nlohmann::ordered_json(UsbIdText(identity.productId)) : nullptr;
    json["manufacturer"] = TextOrNull(identity.manufacturer);
    json["product"] = TextOrNull(identity.product);
    json["serial"] = TextOrNull(identity.serial);
    json["location"] = TextOrNull(identity.location);
    json["driver"] = TextOrNull(identity.driver);
    json["description"] = TextOrNull(identity.description);
    json["latency_timer_ms"] =
        identity.latencyTimerMs ? nlohmann::ordered_json(*identity.latencyTimerMs) : nullptr;
    return json;
}

// Puts a space between the two only when both have text, so a lone manufacturer or product gets no
// stray blank, and two empty strings give an empty one.
std::string Joined(const std::string& first, const std::string& second) {
    return first.empty() || second.empty() ? first + second : first + " " + second;
}

// What is known of the port, in the order a person reads it: what the adapter
// calls itself, its IDs, serial number, location and driver, then the skip
// mark, or the mark of a name the system has no port of. Empty when nothing is known.
std::string PortDetails(const PortIdentity& identity, const std::optional<std::string>& skipped,
                        bool missing) {
    std::vector<std::string> parts;
    const std::string words = Joined(identity.manufacturer, identity.product);
    // The description stands in only when manufacturer and product are both empty. It may be empty
    // too, which is why the loop below passes over empty parts.
    parts.push_back(words.empty() ? identity.description : words);
    if (identity.usb) {
        parts.push_back(UsbIdText(identity.vendorId) + ":" + UsbIdText(identity.productId));
    }
    if (!identity.serial.empty()) {
        parts.push_back("serial " + identity.serial);
    }
    if (!identity.location.empty()) {
        parts.push_back("at " + identity.location);
    }
    if (!identity.driver.empty()) {
        parts.push_back("(" + identity.driver + ")");
    }
    std::string details;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            // Parts are set two spaces apart because a part such as "FTDI FT232R USB UART" holds
            // single spaces itself.
            details += (details.empty() ? "" : "  ") + part;
        }
    }
    if (skipped) {
        details += (details.empty() ? "" : "  ") + ("(skipped: " + *skipped + ")");
    }
    // This does not exclude the skip mark: a port can carry both.
    if (missing) {
        details += (details.empty() ? "" : "  ") +
                   std::string(
                       "(missing: the system has no such port; check the name, and that "
                       "the adapter is plugged in)");
    }
    return details;
}

// One port's row, kept until the width of the name column is known.
struct TextLine {
    std::string name;
    std::string details;
};

// Characters on the terminal, counting a UTF-8 sequence once.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted: "é" is the
        // bytes C3 A9, and only C3 counts.
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The details start in one column, two spaces after the longest name.
void PrintLines(const std::vector<TextLine>& lines, std::ostream& out) {
    std::size_t nameWidth = 0;
    for (const TextLine& line : lines) {
        nameWidth = std::max(nameWidth, Width(line.name));
    }
    for (const TextLine& line : lines) {
        out << line.name;
        if (!line.details.empty()) {
            // nameWidth is the maximum over these same rows, so the unsigned subtraction cannot
            // wrap. A row without details gets no trailing blanks.
            out << std::string(nameWidth - Width(line.name) + 2, ' ') << line.details;
        }
        out << '\n';
    }
}

}  // namespace

int RunPortsCommand(CommApi& api, const PortDescriber& describe, const PortPresence& present,
                    ReportFormat format, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> ports = api.ListPorts();
    if (ports.empty()) {
        // An empty list is only remarked on: the loop then has nothing to do and the status is
        // still 0.
        err << "kelvane-cli: the system lists no serial ports; connect the device, or name its "
               "port with --port\n";
    }
    std::vector<TextLine> lines;
    for (const std::string& name : ports) {
        PortIdentity identity = describe(name);
        // The listed name replaces whatever name the description came with, so the report matches
        // the list.
        identity.name = name;
        const std::optional<std::string> skipped = PortSkipReason(name);
        const bool missing = !present(name);
        if (format == ReportFormat::json) {
            WriteJsonLine(PortJson(identity, skipped, missing), out);
        } else {
            // The name is made printable before its width is measured, so the column is aligned on
            // what the terminal shows.
            lines.push_back({PrintableText(name), PortDetails(identity, skipped, missing)});
        }
    }
    // In JSON format no rows were collected, and this prints nothing.
    PrintLines(lines, out);
    return 0;
}
