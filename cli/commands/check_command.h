#pragma once
// kelvane-cli check IMAGE: what the updater would make of a firmware image file.

#include <ostream>
#include <string>
#include <vector>

// args are the words after "check": the image's path. Prints the trailer check's
// outcome, the version text, the length, the block count and how much of the
// trailer a download would send, one "key: value" a line. On err, one line says
// why a download refuses the file, or why it could not be read, or warns about
// payload a download would never send. Exit status: 0 for an image a download
// takes, 1 otherwise, 2 for a usage error.
int RunCheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
