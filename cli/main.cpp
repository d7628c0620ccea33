// kelvane-cli: the updater's logic from a terminal, plus diagnostics.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_command.h"
#include "cli/probe_command.h"
#include "link/serial_link.h"
#include "platform/port_list_override.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kelvane-cli [--port NAME]... ports | probe | check IMAGE";

int UsageError(const std::string& problem) {
    std::cerr << "kelvane-cli: " << problem << '\n' << kUsage << '\n';
    return 2;
}

// "/dev/ttyUSB0" names the same port as "ttyUSB0", the form discovery uses.
std::string ShortPortName(std::string name) {
    constexpr std::string_view kDev = "/dev/";
    if (name.compare(0, kDev.size(), kDev) == 0) {
        name.erase(0, kDev.size());
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> ports;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << '\n'
                      << "  ports         the serial ports that discovery walks, in its order\n"
                      << "  probe         find the device by its beacon, wake it and greet it;\n"
                      << "                prints its port\n"
                      << "  check IMAGE   check a firmware image file: its version, its blocks,\n"
                      << "                what a download sends\n"
                      << "  --port NAME   walk this port instead of the system's list\n"
                      << "                (repeatable, in order)\n";
            return 0;
        }
        if (arg != "--port") {
            break;
        }
        if (++i == argc) {
            return UsageError("--port needs a port name");
        }
        std::string name = ShortPortName(argv[i]);
        if (name.empty() || !CSerialLink::FitsPortSlot(name)) {
            return UsageError("port name '" + std::string(argv[i]) + "' is not 1 to " +
                              std::to_string(CSerialLink::kPortNameSize - 1) + " characters");
        }
        ports.push_back(std::move(name));
    }
    if (i == argc) {
        return UsageError("no command given");
    }
    const std::string_view command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);

    CommApi& native = NativeCommApi();
    PortListOverride overridden(native, ports);
    CommApi& api = ports.empty() ? native : static_cast<CommApi&>(overridden);

    if (command == "ports" || command == "probe") {
        if (!args.empty()) {
            return UsageError(std::string(command) + " takes no arguments");
        }
        return command == "ports" ? RunPortsCommand(api, std::cout)
                                  : RunProbeCommand(api, std::cout, std::cerr);
    }
    if (command == "check") {
        return RunCheckCommand(args, std::cout, std::cerr);
    }
    return UsageError("unknown command '" + std::string(command) + "'");
}
