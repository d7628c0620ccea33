#pragma once
// The command line of kelvane, the dialog on the Linux desktop:
// --port NAME (repeatable), --version, --help, and Qt's own options
// (-platform offscreen, -style fusion), which are passed over here and left
// to QApplication. It is read before Qt looks for a display, so that a
// mistyped option is said at once, display or not.

#include <string>
#include <vector>

struct KelvaneOptions {
    std::vector<std::string> ports;  // in the order given, "/dev/" left off
    bool showVersion = false;
    bool showHelp = false;
    std::string problem;  // what is wrong with the command line, empty when nothing
};

KelvaneOptions ParseKelvaneOptions(const std::vector<std::string>& arguments);

extern const char* const kKelvaneUsage;
