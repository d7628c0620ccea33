// kelvane-cli: the updater's logic from a terminal, plus diagnostics.

#include <cerrno>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/ports/distinct_ports.h"
#include "cli/reports/exchange_report.h"
#include "cli/system/utf8_console.h"
#include "platform/file_identity.h"
#include "platform/port_identity.h"
#include "platform/port_list_override.h"
#include "platform/printable_text.h"
#include "platform/trace_comm_api.h"

namespace {

// Puts the problem and the usage on stderr, leaving stdout to results, and returns the 2 that main
// hands on as the exit status. A failed parse ends here, and so does a trace that cannot be set
// up.
int UsageError(const CommandLine& commandLine, const std::string& problem) {
    std::cerr << "kelvane-cli: " << problem << '\n' << commandLine.Usage();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Utf8Console console;
    CommandLine commandLine;
    std::string text;
    switch (commandLine.Parse(argc, argv, text)) {
        case CommandLine::Outcome::help:
            std::cout << text;
            return 0;
        case CommandLine::Outcome::version:
            std::cout << text << '\n';
            return 0;
        case CommandLine::Outcome::usageError:
            return UsageError(commandLine, text);
        case CommandLine::Outcome::run:
            break;
    }

    CommApi& native = NativeCommApi();
    // Two names for one port shrink to the first name given before filtering starts, so everything
    // below works on distinct ports.
    const DistinctPorts named = TakeEachPortOnce(commandLine.NamedPorts(), NameTheSamePort);
    // An empty list here means that no port was named, and further down it selects the system's
    // own list.
    std::vector<std::string> walked = named.ports;
    // check and history read a file and walk no port; a watching station filters each round.
    if (commandLine.WalksPorts()) {
        for (const std::string& note : named.notes) {
            std::cerr << "kelvane-cli: note: " << PrintableText(note) << '\n';
        }
    }
    const PortFilter& filter = commandLine.Filter();
    // Commands that filter on each round are left out, because a choice made once here would miss
    // ports that turn up later.
    if (filter.Any() && commandLine.WalksPorts() && !commandLine.FiltersEachRound()) {
        // Named ports narrow the search: the filter picks among them and looks at the system's
        // list only when none was named.
        const std::vector<std::string> candidates =
            named.ports.empty() ? native.ListPorts() : named.ports;
        walked = FilterPorts(candidates, DescribeNativePort, filter);
        // Nothing left must end the run here. Further down an empty list means "no override", so
        // going on would walk every port despite the filter.
        if (walked.empty()) {
            ExchangeReport report;
            report.failedStep = FailedStep::noPorts;
            report.message = NoMatchingPortMessage(candidates, DescribeNativePort, filter);
            return FinishReport(report,
                                commandLine.WantsJson() ? ReportFormat::json : ReportFormat::text,
                                std::cout, std::cerr);
        }
    }
    commandLine.Walk(walked);
    PortListOverride overridden(native, walked);
    // The override is built in either case but takes part only when there are ports to put in
    // place of the system's list.
    CommApi& listed = walked.empty() ? native : static_cast<CommApi&>(overridden);

    // Declared before the tracer that writes to it, so the stream is destroyed after the tracer.
    std::ofstream traceFile;
    std::optional<TraceCommApi> traced;
    if (commandLine.Traces()) {
        if (const std::string problem = commandLine.TraceProblem(); !problem.empty()) {
            return UsageError(commandLine, problem);
        }
        traceFile.open(commandLine.TracePath(), std::ios::out | std::ios::trunc);
        if (!traceFile) {
            return UsageError(commandLine, "cannot write the trace file '" +
                                               PrintableText(commandLine.TracePath()) +
                                               "': " + std::generic_category().message(errno) +
                                               "; name a file in a folder you may write to");
        }
        traced.emplace(listed, traceFile);
    }
    // Calls pass from the tracer to the override and then to the native API, each layer present
    // only when asked for. A traced run therefore sees the narrowed port list too.
    return commandLine.Run(traced ? static_cast<CommApi&>(*traced) : listed);
}
