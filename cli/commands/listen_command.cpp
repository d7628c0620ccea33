/*
 * Listens on the listed ports in one call, then reports the results: a line or JSON object for
 * each port on out, and a message on err when no beacon was heard. Each result is skipped, refused
 * at opening, or listened to, and the helpers tell these apart by testing the skip before the
 * opening. The beacon count decides the message, the JSON "ok" and the exit status alike.
 */
#include "cli/commands/listen_command.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/ports/port_listen.h"
#include "cli/reports/open_failure_text.h"

namespace {

// Writes milliseconds as seconds without needless zeros: 2000 gives "2 s", 1500 gives "1.5 s" and
// 50 gives "0.05 s".
std::string Seconds(std::uint32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", and the next line
        // trims it to "05". The remainder is not zero here, so a digit is always left.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

std::string StateText(const BeaconListen& listen) {
    // The skip comes first, as a skipped port must not be reported as one that failed to open.
    if (listen.skipped) {
        return "(skipped: " + *listen.skipped + ")";
    }
    if (!listen.opened) {
        return "not opened: " + OpenFailureText(listen.port, listen.failure, listen.reason);
    }
    // A beacon outranks other bytes, which are mentioned only when no beacon was heard.
    if (listen.beacon) {
        return "beacon: the device is waiting here";
    }
    if (listen.otherBytes > 0) {
        return "no beacon (" + std::to_string(listen.otherBytes) + " other bytes heard)";
    }
    return "no beacon";
}

nlohmann::ordered_json ListenJson(const BeaconListen& listen) {
    nlohmann::ordered_json json;
    json["event"] = "port";
    json["port"] = listen.port;
    json["beacon"] = listen.beacon;
    json["other_bytes"] = listen.otherBytes;
    json["skipped"] = listen.skipped ? nlohmann::ordered_json(*listen.skipped) : nullptr;
    // Only a port that was really tried and did not open gets a failure name and message; for the
    // others both keys stay present as null.
    const bool refused = !listen.skipped && !listen.opened;
    json["open_failure"] =
        refused ? nlohmann::ordered_json(OpenFaultName(listen.failure.fault)) : nullptr;
    json["message"] =
        refused
            ? nlohmann::ordered_json(OpenFailureText(listen.port, listen.failure, listen.reason))
            : nullptr;
    return json;
}

std::string PortsText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " port" : " ports");
}

// Why no beacon was heard: no port listened to is not a silent device.
std::string NoBeaconMessage(const std::vector<BeaconListen>& results, std::uint32_t ms) {
    // These pointers lead into the caller's results, which must not change while the message is
    // built.
    std::vector<const BeaconListen*> unopened;
    std::size_t listened = 0;
    for (const BeaconListen& listen : results) {
        if (listen.opened) {
            ++listened;
        } else if (!listen.skipped) {
            unopened.push_back(&listen);
        }
    }
    if (listened > 0) {
        return "no device beacon on " + PortsText(listened) + " in " + Seconds(ms) +
               (unopened.empty()
                    ? ""
                    : " (and " + PortsText(unopened.size()) + " did not open: see above)") +
               "; check that the device is connected and powered, and waiting for an update";
    }
    // With a single failure the full reason fits in the message; with several, the message refers
    // to the lines printed for each port.
    if (unopened.size() == 1) {
        const BeaconListen& only = *unopened.front();
        return "listened on no port: " + OpenFailureText(only.port, only.failure, only.reason);
    }
    if (!unopened.empty()) {
        return "listened on no port: none of the " + PortsText(unopened.size()) +
               " opened (each line above says why)";
    }
    // Reached only when every port was skipped, since nothing was listened to and nothing failed
    // to open. The caller deals with an empty list itself, so there is at least one result.
    return "listened on no port: discovery skips " +
           (results.size() == 1 ? std::string("it") : "each of the " + PortsText(results.size())) +
           " (see above); name the device's port with --port";
}

}  // namespace

int RunListenCommand(CommApi& api, std::uint32_t ms, ReportFormat format, std::ostream& out,
                     std::ostream& err) {
    const std::vector<BeaconListen> results = ListenForBeacons(api, api.ListPorts(), ms);
    const auto beacons = static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const BeaconListen& listen) { return listen.beacon; }));
    std::string message;
    if (results.empty()) {
        message =
            "the system lists no serial ports; connect the device, or name its port with "
            "--port";
    } else if (beacons == 0) {
        message = NoBeaconMessage(results, ms);
    }
    // Names are padded to the longest plus two spaces: beside "COM10", "COM3" is followed by
    // three.
    std::size_t width = 0;
    for (const BeaconListen& listen : results) {
        width = std::max(width, listen.port.size());
    }
    for (const BeaconListen& listen : results) {
        if (format == ReportFormat::json) {
            WriteJsonLine(ListenJson(listen), out);
        } else {
            out << listen.port << std::string(width - listen.port.size() + 2, ' ')
                << StateText(listen) << '\n';
        }
    }
    if (format == ReportFormat::json) {
        nlohmann::ordered_json result;
        result["event"] = "result";
        result["ok"] = beacons > 0;
        result["ports"] = results.size();
        result["beacons"] = beacons;
        result["message"] =
            message.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(message);
        WriteJsonLine(result, out);
    }
    // The message goes to err in both formats, so in JSON it appears there as well as in the
    // result object.
    if (!message.empty()) {
        err << "kelvane-cli: " << message << '\n';
    }
    return beacons > 0 ? 0 : 1;
}
