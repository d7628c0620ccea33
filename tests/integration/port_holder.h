/*
 * Spawns a sleep whose standard input is the port, waits up to about a second until /proc shows it
 * there, and kills and reaps it on destruction.
 */
#pragma once
// A program that holds a port open, as a terminal program left running would.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

class PortHolder {
  public:
    explicit PortHolder(const std::string& port) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string path = "/dev/" + port;
        // O_NOCTTY keeps the port from becoming the child's controlling terminal.
        posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
        char sleep[] = "sleep";
        char forever[] = "600";
        char* argv[] = {sleep, forever, nullptr};
        if (posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Until the child has opened the port, nothing holds it.
        for (int i = 0; i < 200 && !HoldsPort(path); ++i) {
            usleep(5000);
        }
    }
    ~PortHolder() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    pid_t Pid() const { return m_pid; }

  private:
    // The link in /proc names the device itself, so the port has to be given by its real name
    // under /dev, such as "pts/3". readlink writes no end of string: the zeroed buffer, filled to
    // 255 bytes at most, supplies it.
    bool HoldsPort(const std::string& path) const {
        char link[256] = {};
        const std::string fd = "/proc/" + std::to_string(m_pid) + "/fd/0";
        return readlink(fd.c_str(), link, sizeof link - 1) > 0 && path == link;
    }

    pid_t m_pid = -1;
};
