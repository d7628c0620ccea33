/*
 * Runs a program through the shell with popen and gathers its output until end of file; RunCli is
 * RunProgram with kelvane-cli's path.
 */
#include "tests/integration/cli_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

CliRun RunCli(const std::string& args, CliOutput output) {
    return RunProgram(KV_CLI_PATH, args, output);
}

CliRun RunProgram(const std::string& program, const std::string& args, CliOutput output) {
    const std::string command =
        program + " " + args + (output == CliOutput::both ? " 2>&1" : " 2>/dev/null");
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        run.out += chunk.data();
    }
    const int raw = pclose(pipe);
    // pclose gives a raw wait status: exit code 2 becomes 2, an end by signal -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}
