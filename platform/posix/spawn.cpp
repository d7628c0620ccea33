#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void Direct(posix_spawn_file_actions_t& actions, const SpawnStream& stream, int target) {
    switch (stream.kind) {
        case SpawnStream::Kind::inherit:
            break;
        case SpawnStream::Kind::null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            break;
        case SpawnStream::Kind::descriptor:
            posix_spawn_file_actions_adddup2(&actions, stream.descriptor, target);
            break;
        case SpawnStream::Kind::file:
            posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), stream.flags,
                                             0600);
            break;
    }
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int& error) {
    std::vector<std::string> words = argv;
    std::vector<char*> arguments = Pointers(words);
    std::vector<std::string> environment = options.environment;
    std::vector<char*> environmentPointers = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Direct(actions, options.input, STDIN_FILENO);
    Direct(actions, options.output, STDOUT_FILENO);
    Direct(actions, options.error, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (!options.defaultSignals.empty()) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : options.defaultSignals) {
            sigaddset(&defaults, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    error = posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(),
                        environment.empty() ? environ : environmentPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> environment;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind(prefix, 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(prefix + value);
    return environment;
}
