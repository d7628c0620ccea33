#pragma once
// Starting another program without a shell, for the programs that run others
// (the station its units, the bench and the tests kelvane-cli and the
// emulator): where each standard stream goes, and how the child starts out.

#include <sys/types.h>

#include <string>
#include <vector>

// Where one of the child's standard streams goes.
struct SpawnStream {
    enum class Kind { inherit, null, descriptor, file };
    Kind kind = Kind::inherit;
    int descriptor = -1;  // Kind::descriptor: this one, duplicated
    std::string path;     // Kind::file: opened by the child with `flags`
    int flags = 0;

    static SpawnStream Inherit() { return {}; }
    static SpawnStream Null() { return {Kind::null, -1, "", 0}; }
    static SpawnStream Descriptor(int fd) { return {Kind::descriptor, fd, "", 0}; }
    static SpawnStream File(std::string path, int flags) {
        return {Kind::file, -1, std::move(path), flags};
    }
};

struct SpawnOptions {
    SpawnStream input = SpawnStream::Null();
    SpawnStream output = SpawnStream::Inherit();
    SpawnStream error = SpawnStream::Inherit();
    // "NAME=value" entries; empty for this process's environment.
    std::vector<std::string> environment;
    // A process group of its own, so that a terminal's signals do not reach it.
    bool ownProcessGroup = false;
    // Signals the child starts with at their default action, whatever this
    // process does with them. The child starts with no signal blocked.
    std::vector<int> defaultSignals;
    // A signal the child gets when the thread that started it ends (Linux's
    // parent-death signal): as this process ends, crashes or is killed, when
    // started from its main thread. Sent at once when this process ended
    // before the child could ask for it. 0 for none.
    int parentDeathSignal = 0;
};

// Starts the program at argv[0] (a path: no search) with these arguments, and
// returns once it runs (or could not be started): its process ID, or -1 with
// `error` set to the system's error number.
pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int& error);

// This process's environment with `name` set to `value`, for SpawnOptions.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value);
