/*
 * Sorts the command line into ports, two flags and at most one problem, without calling Qt. An
 * argument is tried against the program's own options first, then against two tables of Qt names
 * that tell how many arguments to step over; what matches neither is a problem. A Qt option
 * missing from the tables is therefore refused here and does not get as far as QApplication.
 */
#include "app/kelvane_options.h"

#include <algorithm>
#include <iterator>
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

namespace {

// The options QApplication reads itself (with one dash or two), and those
// of them that take the next argument as their value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session",
    "display",     "geometry",           "title",         "name",       "dialogs"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Cuts the leading dashes and everything from '=' on: "--style=fusion" gives "style". The result
// is a view into argument and must not outlive it. Without a dash the name is empty, which is in
// neither table.
std::string_view QtOptionName(const std::string& argument) {
    std::string_view name = argument;
    if (name.size() < 2 || name[0] != '-') {
        return {};
    }
    name.remove_prefix(name[1] == '-' ? 2 : 1);
    return name.substr(0, name.find('='));
}

// How many arguments a Qt option at `argument` takes up: 0 when it is none.
std::size_t QtOptionLength(const std::string& argument) {
    const std::string_view name = QtOptionName(argument);
    if (std::find(std::begin(kQtFlags), std::end(kQtFlags), name) != std::end(kQtFlags)) {
        return 1;
    }
    if (std::find(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), name) !=
        std::end(kQtOptionsWithValue)) {
        // With '=' the value sits in the same argument: "-style=fusion" takes up one, "-style
        // fusion" two.
        return argument.find('=') == std::string::npos ? 2 : 1;
    }
    return 0;
}

}  // namespace

KelvaneOptions ParseKelvaneOptions(const std::vector<std::string>& arguments) {
    KelvaneOptions options;
    constexpr std::string_view kPortEquals = "--port=";
    // The first problem ends the loop, while --help and --version let it go on, so a flag and a
    // later problem can both be set.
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
            // The next argument is the name whatever it looks like, even with a dash; the
            // increment keeps it from being parsed again.
            value = arguments[++i];
        } else if (argument.compare(0, kPortEquals.size(), kPortEquals) == 0) {
            value = argument.substr(kPortEquals.size());
        } else if (const std::size_t length = QtOptionLength(argument); length > 0) {
            // The loop's own increment counts the option itself. If its value is missing at the
            // end, i passes the size and the loop ends.
            i += length - 1;
            continue;
        } else {
            options.problem = "unknown argument '" + argument + "'";
            break;
        }
        // The port is added even when a problem was found with it, so callers must look at problem
        // before they use ports.
        options.problem = ShortenPortArgument(value);
        options.ports.push_back(value);
    }
    return options;
}
