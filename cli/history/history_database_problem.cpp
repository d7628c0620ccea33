#include "cli/history/history_database_problem.h"

#include <cctype>
#include <vector>

#include "cli/history/history_database.h"
#include "platform/printable_text.h"

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// %XX as the byte it stands for; anything else as it is.
std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The password of a URI's user info: "scheme://user:password@host...".
void AddUserInfoPassword(const std::string& url, std::vector<std::string>& passwords) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return;
    }
    const std::size_t start = scheme + 3;
    const std::size_t authorityEnd = url.find_first_of("/?", start);
    const std::string authority = url.substr(start, authorityEnd - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string::npos) {
        return;
    }
    const std::size_t colon = authority.find(':');
    if (colon < at) {
        passwords.push_back(authority.substr(colon + 1, at - colon - 1));
    }
}

// The values of "password=..." words and URI parameters, quoted or not.
void AddPasswordWords(const std::string& url, std::vector<std::string>& passwords) {
    for (std::size_t found = url.find("password"); found != std::string::npos;
         found = url.find("password", found + 1)) {
        std::size_t i = found + 8;
        while (i < url.size() && url[i] == ' ') {
            ++i;
        }
        if (i >= url.size() || url[i] != '=') {
            continue;
        }
        ++i;
        while (i < url.size() && url[i] == ' ') {
            ++i;
        }
        if (i < url.size() && url[i] == '\'') {
            const std::size_t close = url.find('\'', i + 1);
            passwords.push_back(
                url.substr(i + 1, close == std::string::npos ? close : close - i - 1));
        } else {
            const std::size_t end = url.find_first_of(" &", i);
            passwords.push_back(url.substr(i, end == std::string::npos ? end : end - i));
        }
    }
}

void ReplaceAll(std::string& text, const std::string& part, const std::string& with) {
    for (std::size_t found = text.find(part); found != std::string::npos;
         found = text.find(part, found + with.size())) {
        text.replace(found, part.size(), with);
    }
}

// libpq's message is lines, some of them hints indented with a tab; the
// first says what failed.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// "connection to server at "h", port 5432 failed: FATAL:  why" as "why", and
// whether the server said it.
std::string ConnectReason(const std::string& message, bool& fromServer) {
    std::string reason = FirstLine(message);
    if (const std::size_t failed = reason.find(" failed: "); failed != std::string::npos) {
        reason = reason.substr(failed + 9);
    }
    fromServer = false;
    for (const char* severity : {"FATAL:", "ERROR:"}) {
        if (reason.compare(0, std::char_traits<char>::length(severity), severity) == 0) {
            fromServer = true;
            reason = reason.substr(std::char_traits<char>::length(severity));
        }
    }
    while (!reason.empty() && reason.front() == ' ') {
        reason.erase(0, 1);
    }
    return PrintableText(reason);
}

const std::string kPasswordPlaces =
    "~/.pgpass, the file PGPASSFILE names, a service file or PGPASSWORD";

}  // namespace

std::string HistoryDatabaseTarget::Text() const {
    return PrintableText((host.empty() ? std::string("localhost") : host) + ":" +
                         (port.empty() ? std::string("5432") : port) + "/" + dbname);
}

std::string RedactPassword(const std::string& text, const std::string& url) {
    std::vector<std::string> passwords;
    AddUserInfoPassword(url, passwords);
    AddPasswordWords(url, passwords);
    std::string redacted = text;
    for (const std::string& password : passwords) {
        for (const std::string& form : {password, PercentDecoded(password)}) {
            if (!form.empty()) {
                ReplaceAll(redacted, form, "***");
            }
        }
    }
    return redacted;
}

std::string MalformedUrlProblem(const std::string& reason) {
    std::string unquoted;
    const std::string line = FirstLine(reason);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') {
            unquoted += line[i];
            continue;
        }
        // A quoted single character ("=", ":") says what was expected; longer
        // quotes, and one never closed, are pieces of what was typed.
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string::npos) {
            unquoted += "\"...";
            break;
        }
        unquoted += close - i > 2 ? std::string("\"...\"") : line.substr(i, close - i + 1);
        i = close;
    }
    return "the history database's URL cannot be read (" + PrintableText(unquoted) +
           "): write it as postgresql://USER@HOST:PORT/DBNAME or as 'host=HOST port=PORT "
           "dbname=DBNAME user=USER'";
}

std::string ConnectProblem(const HistoryConnectFailure& failure) {
    const HistoryDatabaseTarget& target = failure.target;
    const std::string where = target.Text();
    const std::string role = "role '" + PrintableText(target.user) + "'";
    bool fromServer = false;
    const std::string reason = ConnectReason(failure.message, fromServer);
    // libpq's connect_timeout: the server took the connection and said nothing.
    if (reason == "timeout expired") {
        return StalledProblem(failure.reading ? HistoryStatement::read : HistoryStatement::connect,
                              target, failure.waitSeconds);
    }
    if (failure.needsPassword) {
        return "the history database at " + where + " asks " + role +
               " for a password and none was given: keep it in " + kPasswordPlaces;
    }
    if (Contains(reason, "password authentication failed")) {
        return "the history database at " + where + " refused the password of " + role +
               ": correct it where it is kept (" + kPasswordPlaces + ")";
    }
    if (Contains(reason, "permission denied for database")) {
        return role + " may not connect to the history database at " + where +
               ": its owner can run GRANT CONNECT ON DATABASE " + PrintableText(target.dbname) +
               " TO " + PrintableText(target.user);
    }
    if (Contains(reason, "database \"") && Contains(reason, "does not exist")) {
        return "there is no database '" + PrintableText(target.dbname) + "' at " + where +
               ": create it (createdb " + PrintableText(target.dbname) +
               ") or name another in the URL";
    }
    if (Contains(reason, "role \"") && Contains(reason, "does not exist")) {
        return "the history database at " + where + " has no " + role +
               ": create it (CREATE ROLE ... LOGIN) or name another user in the URL";
    }
    if (Contains(reason, "no pg_hba.conf entry")) {
        return "the history database at " + where + " lets " + role +
               " in from no such host: its server's pg_hba.conf needs a line for it (or try "
               "sslmode=require): " +
               reason;
    }
    if (!fromServer) {
        const HistoryDatabaseTarget server{target.host, target.port, "", ""};
        std::string address = server.Text();
        address.pop_back();  // no database: the server itself was not reached
        return "could not reach the history database at " + address + ": " + reason +
               "; check that its server runs there and takes connections from this host";
    }
    return "could not open the history database at " + where + ": " + reason;
}

std::string StalledProblem(HistoryStatement statement, const HistoryDatabaseTarget& target,
                           int waitSeconds) {
    const HistoryDatabaseTarget server{target.host, target.port, "", ""};
    std::string address = server.Text();
    address.pop_back();
    const std::string stalled = "the history database at " + address +
                                " stopped answering (nothing for " + std::to_string(waitSeconds) +
                                " s)";
    if (statement == HistoryStatement::read) {
        return stalled + "; run the command again later, or read a station's file with --history";
    }
    return stalled +
           "; nothing was lost: the records stay in the history file and each is stored once "
           "however often it is sent: run 'kelvane-cli history sync' (or import) again later";
}

std::string StatementProblem(HistoryStatement statement, const std::string& sqlState,
                             const std::string& message, const HistoryDatabaseTarget& target) {
    const std::string where = target.Text();
    const std::string user = PrintableText(target.user);
    const std::string reason = PrintableText(FirstLine(message));
    // Without USAGE on the schema a role sees no table in it either, and
    // would make them: the same answer serves both.
    if (sqlState == "42501" && statement == HistoryStatement::createSchema) {
        return "role '" + user + "' may not make the history's tables at " + where +
               ": its owner can run GRANT USAGE, CREATE ON SCHEMA public TO " + user +
               ", or make them with a first import as a role that may and grant this one what "
               "docs/history.md lists";
    }
    if (sqlState == "42501") {
        return "role '" + user + "' may not read and store the history at " + where +
               ": its owner can run GRANT SELECT, INSERT ON " + kHistoryTable + ", " +
               kHistorySchemaTable + " TO " + user;
    }
    if (sqlState.empty()) {
        return "lost the history database at " + where + ": " + reason;
    }
    const char* doing = statement == HistoryStatement::store          ? "store the records"
                        : statement == HistoryStatement::read         ? "read the records"
                        : statement == HistoryStatement::createSchema ? "make the history's tables"
                                                                      : "read the schema version";
    return "the history database at " + where + " could not " + doing + ": " + reason +
           " (SQLSTATE " + PrintableText(sqlState) + ")";
}
