#pragma once
// A throwaway PostgreSQL server from Debian's packages, for the tests of the
// history database: a cluster made with initdb in a folder of its own,
// listening on a unix socket there and on a free TCP port of 127.0.0.1 (with
// password logins), stopped and removed when the object goes. The server
// refuses to run as root, so a test run as root runs it as the `postgres`
// user the package makes, the folder being that user's.

#include <sys/types.h>

#include <string>
#include <vector>

class PostgresCluster {
  public:
    // Makes and starts the cluster; throws std::runtime_error with initdb's or
    // the server's log when it cannot.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    int Port() const { return m_port; }

    // Runs `sql` as the superuser in `database`, or as `role` when given (over
    // the socket, where no password is asked); the first row's first value,
    // empty when there is none. Throws std::runtime_error with the server's
    // message when it fails.
    std::string Sql(const std::string& database, const std::string& sql,
                    const std::string& role = "postgres") const;

    // A URL of the database over TCP, with the role's password in it.
    std::string Url(const std::string& role, const std::string& password,
                    const std::string& database) const;

    // Stops every process of the server, the postmaster first and then each
    // backend and helper of its, with SIGSTOP, as a host that hangs: the
    // connections stay open and nothing answers on them. Resume continues
    // them (the destructor does, too).
    void Pause();
    void Resume();

  private:
    // Runs a program of the server's as the user the cluster is for; its
    // output, and whether it ended 0.
    bool RunServerProgram(const std::string& program, const std::string& args,
                          std::string& output) const;

    std::string m_folder;
    std::string m_binaries;  // /usr/lib/postgresql/<version>/bin
    bool m_asPostgresUser = false;
    int m_port = 0;
    bool m_started = false;
    std::vector<pid_t> m_paused;
};

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
int FreeTcpPort();
