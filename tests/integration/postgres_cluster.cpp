/*
 * Builds a PostgreSQL server for a test: picks the installed binaries, makes a folder, runs initdb
 * and pg_ctl on it, and stops the server and removes the folder on destruction. The folder holds
 * the data, the log and the unix socket, so one removal clears them together. SQL goes through
 * libpq over that socket, while the URLs lead to the TCP port. Pausing remembers the processes it
 * stopped, and these have to be continued before the server can be shut down.
 */
#include "tests/integration/postgres_cluster.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/integration/cli_run.h"
#include "tests/support/file_text.h"

namespace {

// The newest server Debian installed: /usr/lib/postgresql/<version>/bin.
std::string ServerBinaries() {
    std::vector<int> versions;
    std::error_code error;
    // A missing folder sets `error` and gives no entries, so it ends in the exception below.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
            // Kept as numbers, since as text "9" would sort after "17".
            versions.push_back(std::atoi(entry.path().filename().c_str()));
        }
    }
    if (versions.empty()) {
        throw std::runtime_error(
            "no PostgreSQL server in /usr/lib/postgresql: scripts/setup.sh installs it");
    }
    return "/usr/lib/postgresql/" +
           std::to_string(*std::max_element(versions.begin(), versions.end())) + "/bin";
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the command's name may hold spaces and ')'.
        const std::string stat = FileText(entry.path().string() + "/stat");
        // In "42 (a) b) S 7" the last ')' is the one after b, and the scan behind it reads S and
        // 7.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

}  // namespace

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that the server can bind the port itself; nothing reserves the number from
// then on.
int FreeTcpPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(socket);
        throw std::runtime_error("no free TCP port on 127.0.0.1");
    }
    close(socket);
    return ntohs(address.sin_port);
}

PostgresCluster::PostgresCluster()
    : m_binaries(ServerBinaries()), m_asPostgresUser(geteuid() == 0) {
    std::string folder = (std::filesystem::temp_directory_path() / "kelvane-pg-XXXXXX").string();
    // mkdtemp replaces the X's in place and makes the folder for its owner alone, so under root it
    // has to be handed to postgres before initdb can write there.
    if (mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for the cluster in " + folder);
    }
    m_folder = folder;
    if (m_asPostgresUser) {
        const passwd* postgres = getpwnam("postgres");
        if (postgres == nullptr ||
            chown(m_folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
            std::filesystem::remove(m_folder);
            throw std::runtime_error("the server runs as the user postgres, which is missing");
        }
    }
    // The destructor does not run for a constructor that throws.
    const auto fail = [this](const std::string& problem) {
        std::string output;
        if (m_started) {
            RunServerProgram("pg_ctl", "-D " + m_folder + "/data -m immediate -w stop", output);
        }
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
        throw std::runtime_error(problem);
    };
    std::string output;
    // Trust on the socket lets Sql connect as any role without a password; TCP logins have to
    // prove theirs, so there the password in Url counts.
    if (!RunServerProgram("initdb",
                          "-D " + m_folder +
                              "/data -U postgres -E UTF8 --locale=C "
                              "--auth-local=trust --auth-host=scram-sha-256 -N",
                          output)) {
        fail("initdb failed: " + output);
    }
    m_port = FreeTcpPort();
    // A throwaway cluster need not survive a crash: no waiting for the disk.
    const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(m_port) +
                                " -k " + m_folder +
                                " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    if (!RunServerProgram("pg_ctl",
                          "-D " + m_folder + "/data -l " + m_folder + "/server.log -w -t 60 -o '" +
                              options + "' start",
                          output)) {
        // The log is read while the argument is built, before `fail` removes the folder it lies
        // in.
        fail("the server did not start: " + output + FileText(m_folder + "/server.log"));
    }
    m_started = true;
}

PostgresCluster::~PostgresCluster() {
    // A stopped process cannot act on the shutdown signal, so pg_ctl would wait for it in vain.
    Resume();
    std::string output;
    if (m_started) {
        RunServerProgram("pg_ctl", "-D " + m_folder + "/data -m immediate -w stop", output);
    }
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
}

bool PostgresCluster::RunServerProgram(const std::string& program, const std::string& args,
                                       std::string& output) const {
    const std::string path = m_binaries + "/" + program;
    const CliRun run = m_asPostgresUser
                           ? RunProgram("runuser", "-u postgres -- " + path + " " + args)
                           : RunProgram(path, args);
    output = run.out;
    return run.status == 0;
}

std::string PostgresCluster::Sql(const std::string& database, const std::string& sql,
                                 const std::string& role) const {
    const std::string port = std::to_string(m_port);
    const char* const keys[] = {"host", "port", "dbname", "user", nullptr};
    // A host that starts with a slash is a socket folder to libpq; the port still counts, as part
    // of the socket's file name.
    const char* const values[] = {m_folder.c_str(), port.c_str(), database.c_str(), role.c_str(),
                                  nullptr};
    const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(PQconnectdbParams(keys, values, 0),
                                                                PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error(PQerrorMessage(connection.get()));
    }
    // Of several statements in `sql`, PQexec gives back the last one's result.
    const std::unique_ptr<PGresult, void (*)(PGresult*)> result(
        PQexec(connection.get(), sql.c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(PQresultErrorMessage(result.get()));
    }
    // A NULL value reads as empty text, the same as no row.
    return PQntuples(result.get()) > 0 && PQnfields(result.get()) > 0
               ? PQgetvalue(result.get(), 0, 0)
               : "";
}

std::string PostgresCluster::Url(const std::string& role, const std::string& password,
                                 const std::string& database) const {
    // The parts go in as they are, without percent-encoding, so they must hold no character that a
    // URL reserves, such as '@' or '/'.
    return "postgresql://" + role + ":" + password + "@127.0.0.1:" + std::to_string(m_port) + "/" +
           database;
}

void PostgresCluster::Pause() {
    // postmaster.pid's first line is the postmaster's process id.
    std::ifstream pidFile(m_folder + "/data/postmaster.pid");
    pid_t postmaster = 0;
    // kill with 0 or a negative id would reach a whole process group, the test's own for 0.
    if (!(pidFile >> postmaster) || postmaster <= 0) {
        throw std::runtime_error("no postmaster.pid in " + m_folder + "/data");
    }
    // Stopped first, the postmaster starts no backend that the walk would miss.
    kill(postmaster, SIGSTOP);
    m_paused.push_back(postmaster);
    // Backends and helpers are the postmaster's direct children, so one level is enough.
    for (const pid_t child : ChildrenOf(postmaster)) {
        kill(child, SIGSTOP);
        m_paused.push_back(child);
    }
}

void PostgresCluster::Resume() {
    for (const pid_t process : m_paused) {
        kill(process, SIGCONT);
    }
    m_paused.clear();
}
