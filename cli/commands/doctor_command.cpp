/*
 * Examines the listed serial ports and reports what would keep the updater from using them well.
 * The backend's port list goes through ExaminePorts, which makes one checkup per port: a
 * description, then findings from the name, a trial open and the latency timer. A system console
 * gets a fixed note instead and is not opened. RunDoctorCommand counts the findings by severity,
 * writes them as JSON or text, and ends with a summary. Problems alone decide the exit status;
 * notes only inform.
 */
#include "cli/commands/doctor_command.h"

#include <algorithm>
#include <optional>

#include "cli/ports/port_skip.h"
#include "cli/reports/open_failure_text.h"

namespace {

// Tries the port by really opening it, and closes the handle at once so that the check does not
// keep the port held.
std::optional<DoctorFinding> OpenFinding(CommApi& api, const std::string& port) {
    const CommHandle handle = api.OpenPort(api.PortPath(port.c_str()));
    if (handle != kInvalidCommHandle) {
        api.CloseHandle(handle);
        return std::nullopt;
    }
    // The backend keeps only its last failure, so the fault and its text are fetched before
    // another call on it can replace them.
    const OpenFailure failure = api.LastOpenFailure();
    const std::string text = OpenFailureText(port, failure, api.LastErrorText());
    switch (failure.fault) {
        case OpenFault::notFound:
            // The port was in the list a moment ago, so not being found now means it went away in
            // between; it gets its own name rather than the fault's.
            return DoctorFinding{"vanished", DoctorSeverity::problem, text};
        case OpenFault::inUse:
        case OpenFault::accessDenied:
        case OpenFault::notSerial:
        case OpenFault::none:
        case OpenFault::other:
            break;
    }
    return DoctorFinding{OpenFaultName(failure.fault), DoctorSeverity::problem, text};
}

// A USB adapter holds the device's answers until its latency timer runs out.
// The FTDI driver on Linux drops the timer to 1 ms in its low-latency mode,
// which the updater asks for; elsewhere the user has to lower it.
std::optional<DoctorFinding> LatencyFinding(const PortIdentity& identity) {
    // An unknown timer is not reported, nor is one of 1 ms or less; 2 ms already is.
    if (!identity.latencyTimerMs || *identity.latencyTimerMs <= 1) {
        return std::nullopt;
    }
    const std::string timer = identity.name + ": the adapter's latency timer is " +
                              std::to_string(*identity.latencyTimerMs) + " ms";
    // Only a note, so a 16 ms timer under this driver leaves the exit status at 0, while the same
    // 16 ms under another driver is a problem and makes it 1.
    if (identity.driver == "ftdi_sio") {
        return DoctorFinding{"latency-timer", DoctorSeverity::note,
                             timer +
                                 "; the updater asks the driver for its low-latency mode (1 ms) "
                                 "when it opens the port at full speed, so downloads are not "
                                 "slowed"};
    }
    std::string fix;
    // rfind with position 0 can match only at the start, so this asks whether the setting begins
    // with a slash. Such a setting is a file path that a shell command can write to; other text is
    // shown as the place where the value is kept.
    if (identity.latencyTimerSetting.rfind('/', 0) == 0) {
        fix = "set it to 1 ms with 'echo 1 | sudo tee " + identity.latencyTimerSetting + "'";
    } else {
        fix = "set it to 1 ms in the Device Manager: " + identity.name +
              "'s Properties, Port Settings, Advanced, Latency Timer (it is kept in " +
              identity.latencyTimerSetting + ")";
    }
    return DoctorFinding{"latency-timer", DoctorSeverity::problem,
                         timer +
                             ", so every block waits up to twice that long for the device's "
                             "answers and a download takes about twice as long; " +
                             fix};
}

PortCheckup Examine(CommApi& api, const PortDescriber& describe, const std::string& port) {
    PortCheckup checkup{port, describe(port), {}};
    // A port the updater skips is not opened, and its latency does not matter, so this finding
    // stands alone.
    if (const std::optional<std::string> reason = PortSkipReason(port)) {
        checkup.findings.push_back({"name-too-long", DoctorSeverity::problem,
                                    port + ": the updater does not walk it (" + *reason +
                                        "); give the port a shorter name"});
        return checkup;
    }
    if (std::optional<DoctorFinding> finding = OpenFinding(api, port)) {
        checkup.findings.push_back(std::move(*finding));
    }
    // The timer comes from the description, not from the open port, so it is checked even when the
    // open failed. One port can thus carry two findings, the open failure first.
    if (std::optional<DoctorFinding> finding = LatencyFinding(checkup.identity)) {
        checkup.findings.push_back(std::move(*finding));
    }
    return checkup;
}

// Counts findings, not ports: one port that fails to open and has a slow timer adds 2 to the
// problems.
std::size_t CountOf(const std::vector<PortCheckup>& checkups, DoctorSeverity severity) {
    std::size_t count = 0;
    for (const PortCheckup& checkup : checkups) {
        count += static_cast<std::size_t>(
            std::count_if(checkup.findings.begin(), checkup.findings.end(),
                          [severity](const DoctorFinding& f) { return f.severity == severity; }));
    }
    return count;
}

// "FTDI FT232R USB UART, serial A50285BI": what the port is, when the system knows.
std::string WhatItIs(const PortIdentity& identity) {
    // The product name is preferred to the description, and the driver is named only when product,
    // description and serial are all empty. With just a serial of A1 the result is "serial A1",
    // without a leading comma; with nothing known it is empty.
    std::string what = !identity.product.empty() ? identity.product : identity.description;
    if (!identity.serial.empty()) {
        what += (what.empty() ? "" : ", ") + std::string("serial ") + identity.serial;
    }
    if (what.empty() && !identity.driver.empty()) {
        what = identity.driver;
    }
    return what;
}

std::string Plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

nlohmann::ordered_json CheckupJson(const PortCheckup& checkup) {
    // Started as an array so that a port without findings is written with an empty list, not null.
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    bool ok = true;
    for (const DoctorFinding& finding : checkup.findings) {
        const bool problem = finding.severity == DoctorSeverity::problem;
        // Notes leave `ok` true; a single problem turns it false for good.
        ok = ok && !problem;
        // The JSON library turns a braced list of pairs that each begin with a string into an
        // object, so this appends one object with three keys.
        findings.push_back({{"finding", finding.name},
                            {"severity", problem ? "problem" : "note"},
                            {"message", finding.message}});
    }
    nlohmann::ordered_json json;
    json["event"] = "port";
    json["port"] = checkup.port;
    json["ok"] = ok;
    json["findings"] = std::move(findings);
    return json;
}

}  // namespace

std::vector<PortCheckup> ExaminePorts(CommApi& api, const std::vector<std::string>& ports,
                                      const PortDescriber& describe,
                                      const std::vector<std::string>& consoles, bool portsNamed) {
    const auto isConsole = [&consoles](const std::string& port) {
        return std::find(consoles.begin(), consoles.end(), port) != consoles.end();
    };
    const auto consoleCheckup = [&describe](const std::string& console) {
        return PortCheckup{
            console,
            describe(console),
            {{"system-console", DoctorSeverity::note,
              console +
                  " is the system's console, which the updater leaves alone: a device on it is "
                  "never found; connect the device to another port"}}};
    };
    std::vector<PortCheckup> checkups;
    for (const std::string& port : ports) {
        // The console test comes first because Examine would open the port.
        checkups.push_back(isConsole(port) ? consoleCheckup(port) : Examine(api, describe, port));
    }
    // Consoles missing from the list are added at the end, so a user whose device sits on one
    // learns why it is not found. When the user chose the ports, only those are reported. The
    // search keeps a listed console from appearing twice.
    if (!portsNamed) {
        for (const std::string& console : consoles) {
            if (std::find(ports.begin(), ports.end(), console) == ports.end()) {
                checkups.push_back(consoleCheckup(console));
            }
        }
    }
    return checkups;
}

int RunDoctorCommand(CommApi& api, const PortDescriber& describe,
                     const std::vector<std::string>& consoles, ReportFormat format,
                     std::ostream& out, bool portsNamed) {
    const std::vector<std::string> ports = api.ListPorts();
    const std::vector<PortCheckup> checkups =
        ExaminePorts(api, ports, describe, consoles, portsNamed);
    std::size_t problems = CountOf(checkups, DoctorSeverity::problem);
    std::string summary;
    if (ports.empty()) {
        // An empty list counts as a problem of its own, which belongs to no checkup. With no ports
        // and one console added, the result has 1 port, 1 note and 1 problem, and the exit status
        // is 1.
        ++problems;
        summary =
            "the system lists no serial ports: plug the device's adapter in; if it is "
            "plugged in, its driver may be missing (see 'dmesg' on Linux, the Device "
            "Manager on Windows)";
    } else if (problems == 0) {
        // The number is that of checkups, added consoles included: two listed ports and one
        // unlisted console read as "3 ports".
        summary = "no problem found on " + Plural(checkups.size(), "port");
    } else {
        summary = Plural(problems, "problem") + " found on " + Plural(checkups.size(), "port");
    }
    if (format == ReportFormat::json) {
        for (const PortCheckup& checkup : checkups) {
            WriteJsonLine(CheckupJson(checkup), out);
        }
        nlohmann::ordered_json result;
        result["event"] = "result";
        result["ok"] = problems == 0;
        result["ports"] = checkups.size();
        result["problems"] = problems;
        result["notes"] = CountOf(checkups, DoctorSeverity::note);
        result["message"] = summary;
        WriteJsonLine(result, out);
    } else {
        for (const PortCheckup& checkup : checkups) {
            const std::string what = WhatItIs(checkup.identity);
            // "ok" is written only when there are no findings, so a port with just a note lacks it
            // here although its JSON says `ok` is true.
            out << checkup.port << (what.empty() ? "" : " (" + what + ")") << ':'
                << (checkup.findings.empty() ? " ok" : "") << '\n';
            for (const DoctorFinding& finding : checkup.findings) {
                out << "  "
                    << (finding.severity == DoctorSeverity::problem ? "problem: " : "note: ")
                    << finding.message << '\n';
            }
        }
        out << "kelvane-cli doctor: " << summary << '\n';
    }
    return problems == 0 ? 0 : 1;
}
