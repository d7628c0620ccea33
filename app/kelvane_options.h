#pragma once
// The command line of kelvane, the dialog on the Linux desktop:
// --port NAME (repeatable), --version, --help. Qt's own options (-platform,
// -style) have been taken out by QApplication before these are read.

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
