#pragma once
// kelvane-cli as a user runs it, from the integration tests.

#include <string>

struct CliRun {
    int status = -1;
    std::string out;
};

enum class CliOutput {
    both,        // standard error folded into `out` after standard output
    stdoutOnly,  // standard error dropped
};

// Runs kelvane-cli with these arguments (a shell command line's words).
CliRun RunCli(const std::string& args, CliOutput output = CliOutput::both);
// Runs another program the same way.
CliRun RunProgram(const std::string& program, const std::string& args,
                  CliOutput output = CliOutput::both);
