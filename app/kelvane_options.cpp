#include "app/kelvane_options.h"

#include <string_view>

#include "link/serial_link.h"

const char* const kKelvaneUsage =
    "usage: kelvane [--port NAME]...\n"
    "\n"
    "Shows the updater's dialog: it finds the QV-7730 on a serial port, shows its firmware\n"
    "version and downloads a firmware image (.bin) into it.\n"
    "\n"
    "  --port NAME  walk this port instead of the system's list (repeatable, in order);\n"
    "               ttyUSB0 and /dev/ttyUSB0 name the same port, pts/3 a pseudo-terminal\n"
    "  --version    print the program's version and end\n"
    "  --help       print this text and end\n";

namespace {

// "/dev/ttyUSB0" names the same port as "ttyUSB0", the form discovery uses.
std::string PortProblem(const std::string& given, std::string& name) {
    constexpr std::string_view kDev = "/dev/";
    name = given;
    if (name.compare(0, kDev.size(), kDev) == 0) {
        name.erase(0, kDev.size());
    }
    if (name.empty()) {
        return "--port '" + given + "' names no port";
    }
    if (!CSerialLink::FitsPortSlot(name)) {
        return "--port '" + given + "' is too long: the updater walks port names of at most " +
               std::to_string(CSerialLink::kPortNameSize - 1) + " characters (ttyUSB0, pts/3)";
    }
    return "";
}

}  // namespace

KelvaneOptions ParseKelvaneOptions(const std::vector<std::string>& arguments) {
    KelvaneOptions options;
    constexpr std::string_view kPortEquals = "--port=";
    for (std::size_t i = 0; i < arguments.size() && options.problem.empty(); ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--version") {
            options.showVersion = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.showHelp = true;
            continue;
        }
        if (argument == "--port") {
            if (i + 1 == arguments.size()) {
                options.problem = "--port needs a port name (--port ttyUSB0)";
                break;
            }
            value = arguments[++i];
        } else if (argument.compare(0, kPortEquals.size(), kPortEquals) == 0) {
            value = argument.substr(kPortEquals.size());
        } else {
            options.problem = "unknown argument '" + argument + "'";
            break;
        }
        std::string name;
        options.problem = PortProblem(value, name);
        options.ports.push_back(name);
    }
    return options;
}
