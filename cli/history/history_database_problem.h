#pragma once
// What went wrong with the history database, as one line that says what to
// do about it. The lines name the database as HOST:PORT/DBNAME and never
// carry the password: libpq quotes the connection string back in some of its
// messages, so every text of its passes through RedactPassword first.

#include <string>

// Where the history database is, as the user may be shown it.
struct HistoryDatabaseTarget {
    std::string host;  // a name, an address or a socket's folder
    std::string port;
    std::string dbname;
    std::string user;

    // "db.example.com:5432/kelvane".
    std::string Text() const;
};

// `text` with every password `url` holds (in its user info, or as a
// password= word or parameter, quoted or percent-encoded) replaced by "***".
std::string RedactPassword(const std::string& text, const std::string& url);

// libpq's reason why a connection string could not be read, for a user who
// typed it: each quoted part, which may be any piece of it, left out.
std::string MalformedUrlProblem(const std::string& reason);

// Why the connection failed: libpq's message, and whether the server asked
// for a password that was not given.
struct HistoryConnectFailure {
    HistoryDatabaseTarget target;
    std::string message;  // redacted already
    bool needsPassword = false;
    bool reading = false;  // for 'history', which stores nothing
    int waitSeconds = 0;   // the bound the connection was given
};
std::string ConnectProblem(const HistoryConnectFailure& failure);

// How long a server that took the connection may send nothing before this
// program gives it up, unless the URL's connect_timeout says otherwise: that
// one setting bounds every wait on the server.
inline constexpr int kHistoryDatabaseDefaultWaitSeconds = 12;

// What a statement was doing, for the rights it needs.
enum class HistoryStatement { connect, checkSchema, createSchema, store, read };

// The server at `target` took the connection, or the statement, and then sent
// nothing for that long: what was not committed is still in the file.
std::string StalledProblem(HistoryStatement statement, const HistoryDatabaseTarget& target,
                           int waitSeconds);

// Why a statement failed: its SQLSTATE ("42501" for a missing right) and the
// server's message, redacted already.
std::string StatementProblem(HistoryStatement statement, const std::string& sqlState,
                             const std::string& message, const HistoryDatabaseTarget& target);
