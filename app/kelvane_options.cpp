#include "app/kelvane_options.h"

#include <string_view>

#include "link/port_argument.h"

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
        options.problem = ShortenPortArgument(value);
        options.ports.push_back(value);
    }
    return options;
}
