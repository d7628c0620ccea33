#include "cli/history/history_database.h"

#include <libpq-fe.h>
#include <poll.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "cli/history/history_database_problem.h"
#include "cli/history/history_store_key.h"

namespace {

struct ConnectionFinish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinish>;
using Result = std::unique_ptr<PGresult, ResultClear>;

// A statement with many rows a round trip, well under the protocol's 65535
// parameters a statement.
constexpr std::size_t kRowsAStatement = 100;
constexpr std::size_t kColumns = 19;

// A server that accepted the connection and then sends nothing for this long
// (stopped, its host gone, a cable out) is given up: the statement's
// transaction was never committed, or is committed and the records are kept
// once when sent again.

// The tables, made in one transaction. Two programs making them at once
// would collide in the catalog: they take turns on an advisory lock, held
// until the transaction ends. The indexes serve the questions 'history' asks:
// a unit's records (by USB serial, else location, else port), a span of days,
// a result, a station host.
constexpr const char* kCreateSchema = R"(
BEGIN;
SELECT pg_advisory_xact_lock(77300001);
CREATE TABLE IF NOT EXISTS {history} (
    id text NOT NULL,
    part text NOT NULL CHECK (part IN ('start', 'end')),
    time timestamptz NOT NULL,
    host text,
    port text,
    usb_serial text,
    location text,
    version_before text,
    version_after text,
    image text,
    image_sha256 text,
    image_version text,
    result text NOT NULL,
    failed_step text,
    failed_message text,
    failed_block bigint,
    retries bigint NOT NULL,
    duration_s double precision NOT NULL,
    line jsonb NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (id, part)
);
CREATE INDEX IF NOT EXISTS {history}_by_unit ON {history} ((coalesce(usb_serial, location, port)), time);
CREATE INDEX IF NOT EXISTS {history}_by_time ON {history} (time);
CREATE INDEX IF NOT EXISTS {history}_by_result ON {history} (result, time);
CREATE INDEX IF NOT EXISTS {history}_by_host ON {history} (host, time);
CREATE TABLE IF NOT EXISTS {schema} (version integer PRIMARY KEY);
INSERT INTO {schema} (version) VALUES ({version}) ON CONFLICT DO NOTHING;
COMMIT;
)";

// SQL with {history}, {schema} and {version} standing for the tables' names
// and this program's schema version.
std::string SchemaSql(std::string sql) {
    const std::pair<std::string, std::string> names[] = {
        {"{history}", kHistoryTable},
        {"{schema}", kHistorySchemaTable},
        {"{version}", std::to_string(kHistorySchemaVersion)}};
    for (const auto& [name, value] : names) {
        for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at)) {
            sql.replace(at, name.size(), value);
        }
    }
    return sql;
}

std::string TextOf(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// Whether libpq reads `url` as a connection string rather than as a database's name.
bool IsConnectionString(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0 ||
           url.find('=') != std::string::npos;
}

// The connection's connect_timeout (the URL's, else this program's default),
// as libpq takes it: a value under 2 s is 2 s.
int WaitSeconds(PGconn* connection) {
    int seconds = kHistoryDatabaseDefaultWaitSeconds;
    PQconninfoOption* options = PQconninfo(connection);
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr) {
            seconds = std::atoi(option->val);
        }
    }
    PQconninfoFree(options);
    return seconds <= 0 ? kHistoryDatabaseDefaultWaitSeconds : std::max(seconds, 2);
}

// The server takes no NUL in text; a record's text holding one gets U+FFFD instead.
std::string WithoutNul(std::string text) {
    for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul)) {
        text.replace(nul, 1, "\xEF\xBF\xBD");
    }
    return text;
}

nlohmann::ordered_json WithoutNulJson(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return WithoutNul(value.get<std::string>());
    }
    if (value.is_array()) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& item : value) {
            array.push_back(WithoutNulJson(item));
        }
        return array;
    }
    if (value.is_object()) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [key, item] : value.items()) {
            object[WithoutNul(key)] = WithoutNulJson(item);
        }
        return object;
    }
    return value;
}

// The line as jsonb takes it: jsonb refuses the escape \u0000.
std::string JsonbLine(const std::string& line) {
    if (line.find("\\u0000") == std::string::npos) {
        return line;
    }
    return WithoutNulJson(nlohmann::ordered_json::parse(line)).dump();
}

// A statement's parameters, NULL where a record knows nothing.
class Parameters {
  public:
    void Add(std::optional<std::string> value) { m_values.push_back(std::move(value)); }
    void AddText(const std::string& text) {
        Add(text.empty() ? std::nullopt : std::optional(WithoutNul(text)));
    }
    std::size_t Count() const { return m_values.size(); }
    std::vector<const char*> Pointers() const {
        std::vector<const char*> pointers;
        for (const auto& value : m_values) {
            pointers.push_back(value ? value->c_str() : nullptr);
        }
        return pointers;
    }

  private:
    std::vector<std::optional<std::string>> m_values;
};

void AddRecord(const HistoryRecord& record, Parameters& parameters) {
    const HistoryStoreKey key = StoreKeyOf(record);
    parameters.Add(WithoutNul(key.id));
    parameters.Add(key.part);
    parameters.Add(std::to_string(record.time));
    parameters.AddText(record.host);
    parameters.AddText(record.port);
    parameters.AddText(record.usbSerial);
    parameters.AddText(record.location);
    parameters.AddText(record.versionBefore);
    parameters.AddText(record.versionAfter);
    parameters.AddText(record.image);
    parameters.AddText(record.imageSha256);
    parameters.AddText(record.imageVersion);
    parameters.Add(WithoutNul(record.result));
    parameters.AddText(record.failedStep);
    parameters.AddText(record.failedMessage);
    parameters.Add(record.failedBlock ? std::optional(std::to_string(*record.failedBlock))
                                      : std::nullopt);
    parameters.Add(std::to_string(record.retries));
    parameters.Add(nlohmann::json(record.durationSeconds).dump());
    parameters.Add(JsonbLine(record.line));
}

// INSERT of `rows` records, each a row of numbered parameters.
std::string InsertStatement(std::size_t rows) {
    std::string sql = std::string("INSERT INTO ") + kHistoryTable +
                      " (id, part, time, host, port, usb_serial, location, version_before, "
                      "version_after, image, image_sha256, image_version, result, failed_step, "
                      "failed_message, failed_block, retries, duration_s, line) VALUES ";
    for (std::size_t row = 0; row < rows; ++row) {
        const auto n = [row](std::size_t column) {
            return "$" + std::to_string(row * kColumns + column);
        };
        sql += row == 0 ? "(" : ",(";
        sql += n(1) + "::text," + n(2) + "::text,to_timestamp(" + n(3) + "::bigint)";
        for (std::size_t column = 4; column <= 15; ++column) {
            sql += "," + n(column) + "::text";
        }
        sql += "," + n(16) + "::bigint," + n(17) + "::bigint," + n(18) + "::double precision," +
               n(19) + "::jsonb)";
    }
    return sql + " ON CONFLICT (id, part) DO NOTHING";
}

// The fields in the order a history line has them: jsonb keeps its own
// order, and a line read back is written as the file holds it.
constexpr std::array<const char*, 17> kLineFields{
    "id",          "time",           "host",           "port",
    "usb_serial",  "location",       "version_before", "version_after",
    "image",       "image_sha256",   "image_version",  "result",
    "failed_step", "failed_message", "failed_block",   "retries",
    "duration_s"};

// A stored line as its station's file has it: the known fields in their
// order, then any other the writer added; the duration a fraction, as written.
std::string LineAsWritten(const std::string& jsonbText) {
    nlohmann::ordered_json stored = nlohmann::ordered_json::parse(jsonbText, nullptr, false);
    if (!stored.is_object()) {
        return jsonbText;
    }
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (const char* field : kLineFields) {
        if (const auto found = stored.find(field); found != stored.end()) {
            line[field] = *found;
            stored.erase(found);
        }
    }
    for (auto& [key, value] : stored.items()) {
        line[key] = value;
    }
    if (const auto duration = line.find("duration_s");
        duration != line.end() && duration->is_number()) {
        *duration = duration->get<double>();
    }
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A reading's statement and its parameters: the query's cheap conditions as
// numbered parameters, never as text in the statement.
class ReadStatement {
  public:
    ReadStatement(const HistoryQuery& query, bool latest) {
        std::string where = "true";
        if (query.since) {
            where += " AND time >= to_timestamp(" + Parameter(std::to_string(*query.since)) +
                     "::bigint)";
        }
        const std::string beforeUntil = query.until ? " AND time < to_timestamp(" +
                                                          Parameter(std::to_string(*query.until)) +
                                                          "::bigint)"
                                                    : "";
        where += beforeUntil;
        if (!query.results.empty()) {
            // A start with no end is shown as an interrupted download.
            where += " AND (CASE WHEN part = 'start' THEN 'interrupted' ELSE result END) IN (";
            for (std::size_t i = 0; i < query.results.size(); ++i) {
                where += (i == 0 ? "" : ",") + Parameter(query.results[i]) + "::text";
            }
            where += ")";
        }
        const std::pair<const char*, const std::optional<std::string>*> fields[] = {
            {"usb_serial", &query.serial}, {"location", &query.location}, {"port", &query.port}};
        for (const auto& [column, value] : fields) {
            if (*value) {
                const std::string wanted =
                    std::string(column) == "port" && (*value)->rfind("/dev/", 0) == 0
                        ? (*value)->substr(5)
                        : **value;
                where += std::string(" AND coalesce(") + column + ", '') = " + Parameter(wanted) +
                         "::text";
            }
        }
        if (query.imageSha256) {
            where += " AND starts_with(lower(coalesce(image_sha256, '')), lower(" +
                     Parameter(*query.imageSha256) + "::text))";
        }
        // A download is one record: its end, or its start when no end came.
        const std::string downloads =
            std::string(
                "WITH downloads AS (SELECT h.*, coalesce(h.usb_serial, h.location, "
                "h.port) AS unit FROM ") +
            kHistoryTable + " h WHERE h.part = 'end' OR NOT EXISTS (SELECT 1 FROM " +
            kHistoryTable + " e WHERE e.id = h.id AND e.part = 'end'))";
        const std::string order = "time, stored_at, id";
        if (!latest) {
            m_sql = downloads + " SELECT line::text FROM downloads WHERE " + where + " ORDER BY " +
                    order;
            return;
        }
        const std::string newest = " ORDER BY unit, time DESC, stored_at DESC, id DESC";
        m_sql = downloads + ", shown AS (SELECT DISTINCT ON (unit) * FROM downloads WHERE unit " +
                "IS NOT NULL AND " + where + newest +
                "), told AS (SELECT DISTINCT ON (unit) * FROM downloads WHERE unit IN (SELECT "
                "unit FROM shown) AND coalesce(version_after, version_before) IS NOT NULL" +
                beforeUntil + newest + ") SELECT line::text FROM (SELECT * FROM shown UNION ALL " +
                "SELECT * FROM told) rows ORDER BY " + order;
    }

    const std::string& Sql() const { return m_sql; }
    const Parameters& Values() const { return m_parameters; }

  private:
    std::string Parameter(const std::string& value) {
        m_parameters.Add(WithoutNul(value));
        return "$" + std::to_string(m_parameters.Count());
    }

    std::string m_sql;
    Parameters m_parameters;
};

class PostgresHistory : public HistoryDatabase {
  public:
    PostgresHistory(Connection connection, std::string url, int waitSeconds)
        : m_connection(std::move(connection)), m_url(std::move(url)), m_waitSeconds(waitSeconds) {}

    // Makes the tables unless they are there, in the version this program
    // writes; for reading, finds them there.
    bool Prepare(HistoryDatabaseUse use, std::string& problem) {
        Result exists = Exec(SchemaSql("SELECT to_regclass('{schema}') IS NOT NULL"));
        if (!Succeeded(exists.get(), PGRES_TUPLES_OK, HistoryStatement::checkSchema, problem)) {
            return false;
        }
        if (std::string(PQgetvalue(exists.get(), 0, 0)) == "t") {
            Result version = Exec(SchemaSql("SELECT max(version) FROM {schema}"));
            if (!Succeeded(version.get(), PGRES_TUPLES_OK, HistoryStatement::checkSchema,
                           problem)) {
                return false;
            }
            if (!PQgetisnull(version.get(), 0, 0)) {
                const int found = std::atoi(PQgetvalue(version.get(), 0, 0));
                if (found > kHistorySchemaVersion) {
                    problem = "the history database at " + Target().Text() +
                              " is of a newer kelvane-cli (its tables are version " +
                              std::to_string(found) + ", this program's " +
                              std::to_string(kHistorySchemaVersion) + "): update this one";
                    return false;
                }
                return true;
            }
        }
        if (use == HistoryDatabaseUse::read) {
            problem = "the history database at " + Target().Text() +
                      " holds no history yet: 'kelvane-cli history import FILE' stores a "
                      "station's file in it";
            return false;
        }
        Result created = Exec(SchemaSql(kCreateSchema));
        return Succeeded(created.get(), PGRES_COMMAND_OK, HistoryStatement::createSchema, problem);
    }

    std::string Where() const override { return Target().Text(); }

    std::optional<std::size_t> Store(const std::vector<HistoryRecord>& records,
                                     std::string& problem) override {
        if (!Run("BEGIN", HistoryStatement::store, problem)) {
            return std::nullopt;
        }
        std::size_t stored = 0;
        for (std::size_t first = 0; first < records.size(); first += kRowsAStatement) {
            const std::size_t rows = std::min(kRowsAStatement, records.size() - first);
            Parameters parameters;
            for (std::size_t i = first; i < first + rows; ++i) {
                AddRecord(records[i], parameters);
            }
            Result inserted = Exec(InsertStatement(rows), &parameters);
            if (!Succeeded(inserted.get(), PGRES_COMMAND_OK, HistoryStatement::store, problem)) {
                Exec("ROLLBACK");
                return std::nullopt;
            }
            stored +=
                static_cast<std::size_t>(std::strtoul(PQcmdTuples(inserted.get()), nullptr, 10));
        }
        if (!Run("COMMIT", HistoryStatement::store, problem)) {
            return std::nullopt;
        }
        return stored;
    }

    bool Read(const HistoryQuery& query, bool latest,
              const std::function<void(HistoryRecord)>& each, std::string& problem) override {
        const ReadStatement statement(query, latest);
        const std::vector<const char*> values = statement.Values().Pointers();
        PGconn* connection = m_connection.get();
        if (PQsendQueryParams(connection, statement.Sql().c_str(),
                              static_cast<int>(statement.Values().Count()), nullptr, values.data(),
                              nullptr, nullptr, 0) == 0 ||
            PQsetSingleRowMode(connection) == 0) {
            return Succeeded(nullptr, PGRES_TUPLES_OK, HistoryStatement::read, problem);
        }
        bool succeeded = true;
        // Every result is taken, a failed one too, so that the connection ends idle.
        for (Result row(NextResult()); row; row = NextResult()) {
            if (PQresultStatus(row.get()) == PGRES_SINGLE_TUPLE) {
                std::optional<HistoryRecord> record =
                    ParseHistoryLine(LineAsWritten(PQgetvalue(row.get(), 0, 0)));
                if (record && succeeded) {
                    each(std::move(*record));
                }
            } else if (succeeded) {
                succeeded = Succeeded(row.get(), PGRES_TUPLES_OK, HistoryStatement::read, problem);
            }
        }
        if (m_stalled && succeeded) {
            return Succeeded(nullptr, PGRES_TUPLES_OK, HistoryStatement::read, problem);
        }
        return succeeded;
    }

  private:
    HistoryDatabaseTarget Target() const {
        PGconn* connection = m_connection.get();
        return {TextOf(PQhost(connection)), TextOf(PQport(connection)), TextOf(PQdb(connection)),
                TextOf(PQuser(connection))};
    }

    bool Run(const char* sql, HistoryStatement statement, std::string& problem) {
        Result result = Exec(sql);
        return Succeeded(result.get(), PGRES_COMMAND_OK, statement, problem);
    }

    // Sends `sql` and takes every result it has, each within the stall's
    // bound: the first that failed, else the last, as PQexec gives them, but
    // never waiting on a server that stopped answering. Null when the
    // connection failed or stalled.
    Result Exec(const std::string& sql, const Parameters* parameters = nullptr) {
        if (m_stalled) {
            return nullptr;
        }
        PGconn* connection = m_connection.get();
        const bool sent =
            parameters == nullptr
                ? PQsendQuery(connection, sql.c_str()) != 0
                : PQsendQueryParams(connection, sql.c_str(), static_cast<int>(parameters->Count()),
                                    nullptr, parameters->Pointers().data(), nullptr, nullptr,
                                    0) != 0;
        if (!sent) {
            return nullptr;
        }
        Result kept;
        for (Result result = NextResult(); result; result = NextResult()) {
            if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) {
                kept = std::move(result);
            }
        }
        return m_stalled ? nullptr : std::move(kept);
    }

    // The statement's next result once libpq holds it whole; null after the
    // last, and when the server sent nothing for the stall's bound (then
    // m_stalled says so and the connection is given up).
    Result NextResult() {
        PGconn* connection = m_connection.get();
        while (!m_stalled) {
            // The statement may still be on its way out: the server's socket
            // takes no more while it does not read.
            const int flushed = PQflush(connection);
            if (flushed < 0 || PQconsumeInput(connection) == 0 ||
                (flushed == 0 && PQisBusy(connection) == 0)) {
                return Result(PQgetResult(connection));
            }
            pollfd socket{PQsocket(connection),
                          static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
            int ready = 0;
            do {
                ready = poll(&socket, 1, m_waitSeconds * 1000);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                m_stalled = true;
            } else if (ready < 0) {
                return Result(PQgetResult(connection));
            }
        }
        return nullptr;
    }

    bool Succeeded(const PGresult* result, ExecStatusType wanted, HistoryStatement statement,
                   std::string& problem) const {
        if (result != nullptr && PQresultStatus(result) == wanted) {
            return true;
        }
        if (m_stalled) {
            problem = StalledProblem(statement, Target(), m_waitSeconds);
            return false;
        }
        const std::string sqlState =
            result == nullptr ? "" : TextOf(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        std::string message = result == nullptr
                                  ? TextOf(PQerrorMessage(m_connection.get()))
                                  : TextOf(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        if (message.empty()) {
            message = TextOf(PQerrorMessage(m_connection.get()));
        }
        problem = StatementProblem(statement, sqlState, RedactPassword(message, m_url), Target());
        return false;
    }

    Connection m_connection;
    std::string m_url;
    int m_waitSeconds;
    bool m_stalled = false;
};

}  // namespace

std::unique_ptr<HistoryDatabase> HistoryDatabase::Open(const std::string& url,
                                                       HistoryDatabaseUse use,
                                                       std::string& problem) {
    if (url.empty()) {
        problem = "no history database is named: give --history-db URL or set KELVANE_HISTORY_DB";
        return nullptr;
    }
    if (IsConnectionString(url)) {
        char* reason = nullptr;
        PQconninfoOption* options = PQconninfoParse(url.c_str(), &reason);
        if (options == nullptr) {
            problem = MalformedUrlProblem(RedactPassword(TextOf(reason), url));
            PQfreemem(reason);
            return nullptr;
        }
        PQconninfoFree(options);
    }
    // The URL's own settings win over the defaults before it; the encoding
    // after it is what this program sends.
    const char* const keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                                nullptr};
    const std::string wait = std::to_string(kHistoryDatabaseDefaultWaitSeconds);
    const char* const values[] = {wait.c_str(), "kelvane", url.c_str(), "UTF8", nullptr};
    Connection connection(PQconnectdbParams(keys, values, 1));
    if (!connection) {
        problem = "could not open the history database: out of memory";
        return nullptr;
    }
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        PGconn* failed = connection.get();
        HistoryConnectFailure failure;
        failure.target = {TextOf(PQhost(failed)), TextOf(PQport(failed)), TextOf(PQdb(failed)),
                          TextOf(PQuser(failed))};
        failure.message = RedactPassword(TextOf(PQerrorMessage(failed)), url);
        failure.needsPassword = PQconnectionNeedsPassword(failed) != 0;
        failure.reading = use == HistoryDatabaseUse::read;
        failure.waitSeconds = WaitSeconds(failed);
        problem = ConnectProblem(failure);
        return nullptr;
    }
    // The server's notices ("relation already exists, skipping" from a second
    // program making the tables) would reach standard error beside the one
    // line this program says.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    // Statements go out without blocking, so that a server that stops reading
    // cannot hold the program in a send either.
    PQsetnonblocking(connection.get(), 1);
    const int waitSeconds = WaitSeconds(connection.get());
    auto database = std::make_unique<PostgresHistory>(std::move(connection), url, waitSeconds);
    if (!database->Prepare(use, problem)) {
        return nullptr;
    }
    return database;
}
