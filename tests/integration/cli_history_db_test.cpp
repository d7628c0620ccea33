// kelvane-cli history import and sync against a real PostgreSQL server: every
// record of a file stored once however often it is sent, by the roles and
// with exactly the rights docs/history.md lists, a sync sending only what its
// mark does not cover, a server that stops answering given up on, and every
// failure said in one line that names no password.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/history/history.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/postgres_cluster.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"

namespace {

// The roles of docs/history.md: one that makes the tables on first use, one a
// station that only stores and reads, and one with no right at all.
const std::string kAdmin = "kelvane_admin";
const std::string kStation = "kelvane_station";
const std::string kNobody = "kelvane_nobody";
const std::string kAdminPassword = "admin-Secret-1";
const std::string kStationPassword = "station-Secret-2";
const std::string kNobodyPassword = "nobody-Secret-3";

PostgresCluster* g_cluster = nullptr;

// The server starts once for every case: each case works in a database of its own.
class ClusterEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        try {
            m_cluster = std::make_unique<PostgresCluster>();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        g_cluster = m_cluster.get();
        for (const auto& [role, password] :
             {std::pair(kAdmin, kAdminPassword), std::pair(kStation, kStationPassword),
              std::pair(kNobody, kNobodyPassword)}) {
            g_cluster->Sql("postgres",
                           "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
        }
    }
    void TearDown() override {
        g_cluster = nullptr;
        m_cluster.reset();
    }

  private:
    std::unique_ptr<PostgresCluster> m_cluster;
};

[[maybe_unused]] const testing::Environment* const kClusterEnvironment =
    testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// A database as docs/history.md has it set up: nobody may do anything in it
// but what the GRANTs listed there allow. The station's rights on the tables
// follow once they are made (GrantStationTables).
std::string NewDatabase() {
    static int databases = 0;
    const std::string name = "history_" + std::to_string(++databases);
    g_cluster->Sql("postgres", "CREATE DATABASE " + name);
    g_cluster->Sql("postgres", "REVOKE ALL ON DATABASE " + name + " FROM PUBLIC");
    g_cluster->Sql(name, "REVOKE ALL ON SCHEMA public FROM PUBLIC");
    for (const std::string& grant : {"GRANT CONNECT ON DATABASE " + name + " TO " + kAdmin,
                                     "GRANT USAGE, CREATE ON SCHEMA public TO " + kAdmin,
                                     "GRANT CONNECT ON DATABASE " + name + " TO " + kStation,
                                     "GRANT USAGE ON SCHEMA public TO " + kStation}) {
        g_cluster->Sql(name, grant);
    }
    return name;
}

// What the role that made the tables grants a station, as docs/history.md says.
void GrantStationTables(const std::string& database) {
    g_cluster->Sql(database,
                   "GRANT SELECT, INSERT ON kelvane_history, kelvane_history_schema TO " + kStation,
                   kAdmin);
}

std::string AdminUrl(const std::string& database) {
    return g_cluster->Url(kAdmin, kAdminPassword, database);
}

// The admin's URL with the shortest wait libpq takes, for a server that
// stops answering: the URL's connect_timeout bounds every wait.
std::string StallUrl(const std::string& database) {
    return AdminUrl(database) + "?connect_timeout=2";
}

int Rows(const std::string& database, const std::string& where = "true") {
    return std::stoi(
        g_cluster->Sql(database, "SELECT count(*) FROM kelvane_history WHERE " + where));
}

// 2026-12-16 at noon UTC.
constexpr std::time_t kNoon = 1'797'422'400;

std::string Line(const std::string& id, std::time_t time, const std::string& serial,
                 const std::string& result, const std::string& host = "bench-2") {
    HistoryEntry entry;
    entry.id = id;
    entry.finished = std::chrono::system_clock::from_time_t(time);
    entry.host = host;
    entry.versionBefore = "1.02";
    if (result == "verified") {
        entry.versionAfter = "1.03";
    }
    entry.port = "ttyUSB0";
    entry.usbSerial = serial;
    entry.image = "/srv/firmware/qv7730-1.03.bin";
    entry.imageSha256 = std::string(64, 'e');
    entry.result = result;
    if (result == "failed") {
        entry.failedStep = "block-refused";
        entry.failedBlock = 12;
        entry.failedMessage = "the device refused block 12 five times";
    }
    return HistoryJson(entry).dump();
}

// A line from before downloads had ids.
std::string OldLine(std::time_t time, const std::string& serial) {
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(Line("", time, serial, "verified"));
    line.erase("id");
    return line.dump();
}

// A history as a bench writes it over the years: downloads with a start and an
// end, one whose end never came, lines from before ids, a line cut short.
std::vector<std::string> BenchHistory(const std::string& idDigit) {
    const std::string a(32, idDigit[0]);
    const std::string b = std::string(31, idDigit[0]) + "b";
    const std::string c = std::string(31, idDigit[0]) + "c";
    return {OldLine(kNoon - 86400, "OLD1"),
            OldLine(kNoon - 86000, "OLD2"),
            Line(a, kNoon, "A50285BI", kStartedResult),
            Line(a, kNoon + 9, "A50285BI", "verified"),
            Line(b, kNoon + 60, "FT4XKQ2Z", kStartedResult),
            Line(b, kNoon + 75, "FT4XKQ2Z", "failed"),
            Line(c, kNoon + 120, "A50285BI", kStartedResult),
            R"({"id": "cut short)"};
}
constexpr int kBenchRecords = 7;

class HistoryFile {
  public:
    HistoryFile(const std::vector<std::string>& lines, const std::string& lineEnd = "\n")
        : m_path(testing::TempDir() + "kelvane-history-db-" + std::to_string(getpid()) + "-" +
                 std::to_string(++s_files) + ".jsonl") {
        Write(lines, lineEnd, std::ios::trunc);
    }
    ~HistoryFile() {
        std::remove(m_path.c_str());
        std::remove((m_path + ".synced").c_str());
    }
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    const std::string& Path() const { return m_path; }

    void Append(const std::vector<std::string>& lines) const { Write(lines, "\n", std::ios::app); }
    // Another file in its place, as a rotation leaves it.
    void Replace(const std::vector<std::string>& lines) const {
        Write(lines, "\n", std::ios::trunc);
    }

  private:
    void Write(const std::vector<std::string>& lines, const std::string& lineEnd,
               std::ios::openmode mode) const {
        std::ofstream file(m_path, std::ios::binary | mode);
        for (const std::string& line : lines) {
            file << line << lineEnd;
        }
    }

    static inline int s_files = 0;
    std::string m_path;
};

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

CliRun Import(const HistoryFile& file, const std::string& url) {
    return RunCli("history import " + file.Path() + " --history-db " + Quoted(url));
}

std::string Counts(int records, int stored) {
    return "history import: " + std::to_string(records) + " records, " + std::to_string(stored) +
           " new, " + std::to_string(records - stored) +
           " already stored; 1 line that is not a record was left out\n";
}

void ExpectNoPassword(const std::string& output) {
    for (const std::string& password : {kAdminPassword, kStationPassword, kNobodyPassword}) {
        EXPECT_EQ(output.find(password), std::string::npos) << output;
    }
}

TEST(HistoryImport, StoresEachRecordOnceHoweverOftenImported) {
    const std::string database = NewDatabase();
    const std::vector<std::string> lines = BenchHistory("a");
    const HistoryFile file(lines);

    CliRun run = Import(file, AdminUrl(database));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Counts(kBenchRecords, kBenchRecords));
    ExpectNoPassword(run.out);
    EXPECT_EQ(Rows(database), kBenchRecords);

    run = Import(file, AdminUrl(database));
    EXPECT_EQ(run.out, Counts(kBenchRecords, 0));
    EXPECT_EQ(Rows(database), kBenchRecords);

    // A copy with Windows line ends and its lines in another order names its
    // records alike, the lines without an id too.
    const HistoryFile copy(
        {lines[6], lines[1], lines[7], lines[3], lines[0], lines[2], lines[5], lines[4]}, "\r\n");
    run = Import(copy, AdminUrl(database));
    EXPECT_EQ(run.out, Counts(kBenchRecords, 0));
    EXPECT_EQ(Rows(database, "id LIKE 'sha256:%'"), 2);
}

TEST(HistoryImport, KeepsEachLineWithItsFields) {
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("d"));
    ASSERT_EQ(Import(file, AdminUrl(database)).status, 0);

    const std::string failed = std::string(31, 'd') + "b";
    EXPECT_EQ(g_cluster->Sql(database,
                             "SELECT concat_ws('|', part, result, failed_step, failed_block, "
                             "coalesce(usb_serial, location, port), host, "
                             "to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), "
                             "line->>'failed_message') FROM kelvane_history WHERE id = '" +
                                 failed + "' ORDER BY part"),
              "end|failed|block-refused|12|FT4XKQ2Z|bench-2|2026-12-16 12:01:15|the device "
              "refused block 12 five times");
    EXPECT_EQ(Rows(database, "id = '" + failed + "' AND part = 'start' AND result = 'started'"), 1);
    EXPECT_EQ(Rows(database,
                   "part = 'start' AND port = 'ttyUSB0' AND usb_serial IS NOT NULL AND "
                   "location IS NULL"),
              3);
}

// The server takes no NUL in text, and jsonb not even as "\u0000": a record
// whose text holds one is stored with U+FFFD in its place, not refused with
// its whole batch.
TEST(HistoryImport, StoresARecordWhoseTextHoldsANul) {
    const std::string database = NewDatabase();
    nlohmann::ordered_json line =
        nlohmann::ordered_json::parse(Line(std::string(32, '5'), kNoon, "A50285BI", "failed"));
    line["failed_message"] = std::string("cut\0short", 9);
    const HistoryFile file(
        {line.dump(), Line(std::string(32, '6'), kNoon, "A50285BI", "verified")});

    const CliRun run = Import(file, AdminUrl(database));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "history import: 2 records, 2 new, 0 already stored\n");
    EXPECT_EQ(g_cluster->Sql(database,
                             "SELECT failed_message || '|' || (line->>'failed_message') "
                             "FROM kelvane_history WHERE result = 'failed'"),
              "cut\uFFFDshort|cut\uFFFDshort");
}

// Two stations meeting an empty database at once make its tables once, and
// store each record once between them.
TEST(HistoryImport, TwoImportsAtOnceOnAnEmptyDatabase) {
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("e"));
    const std::string import = std::string(KV_CLI_PATH) + " history import " + file.Path() +
                               " --history-db " + Quoted(AdminUrl(database)) + " 2>&1";
    const CliRun run = RunProgram("(" + import + " & " + import + " & wait)", "");

    const std::regex counts(
        "history import: 7 records, ([0-9]+) new, [0-9]+ already stored; 1 line that is not a "
        "record was left out");
    int stored = 0;
    int imports = 0;
    for (const std::string& line : Lines(run.out)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, counts)) << run.out;
        stored += std::stoi(match[1]);
        ++imports;
    }
    EXPECT_EQ(imports, 2);
    EXPECT_EQ(stored, kBenchRecords);
    EXPECT_EQ(Rows(database), kBenchRecords);
}

TEST(HistoryImport, StationStoresAndReadsWithTheListedGrants) {
    const std::string database = NewDatabase();
    const HistoryFile first(BenchHistory("f"));
    ASSERT_EQ(Import(first, AdminUrl(database)).status, 0);
    GrantStationTables(database);

    const HistoryFile second(BenchHistory("1"));
    const CliRun run = Import(second, g_cluster->Url(kStation, kStationPassword, database));
    EXPECT_EQ(run.status, 0) << run.out;
    // The lines before ids are the same in both files.
    EXPECT_EQ(run.out, Counts(kBenchRecords, kBenchRecords - 2));
    EXPECT_EQ(g_cluster->Sql(database, "SELECT count(*) FROM kelvane_history", kStation),
              std::to_string(2 * kBenchRecords - 2));
}

TEST(HistoryImport, EnvironmentNamesTheDatabaseUnlessTheOptionDoes) {
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("2"));
    CliRun run = RunProgram("KELVANE_HISTORY_DB=" + Quoted(AdminUrl(database)) + " " + KV_CLI_PATH,
                            "history import " + file.Path());
    EXPECT_EQ(run.out, Counts(kBenchRecords, kBenchRecords));

    const std::string elsewhere =
        "KELVANE_HISTORY_DB=" + Quoted(g_cluster->Url(kNobody, "x", "nowhere")) + " " + KV_CLI_PATH;
    // The option after 'import', or before it.
    for (const std::string& args :
         {"history import " + file.Path() + " --history-db " + Quoted(AdminUrl(database)),
          "history --history-db " + Quoted(AdminUrl(database)) + " import " + file.Path()}) {
        EXPECT_EQ(RunProgram(elsewhere, args).out, Counts(kBenchRecords, 0)) << args;
    }
}

// One station's downloads from `start` on: two units, one of them met twice,
// a failure and a download whose end never came.
std::vector<std::string> StationHistory(const std::string& host, char idDigit, std::time_t start,
                                        const std::string& onlyHere) {
    const auto id = [idDigit](char last) { return std::string(31, idDigit) + last; };
    return {Line(id('a'), start, "A50285BI", kStartedResult, host),
            Line(id('a'), start + 9, "A50285BI", "verified", host),
            Line(id('b'), start + 60, onlyHere, kStartedResult, host),
            Line(id('b'), start + 75, onlyHere, "failed", host),
            Line(id('c'), start + 120, "A50285BI", kStartedResult, host),
            Line(id('d'), start + 180, "FT4XKQ2Z", "verified", host)};
}

// Two stations' files imported into one database, and the same lines as one file.
class TwoStations {
  public:
    TwoStations()
        : m_database(NewDatabase()),
          m_first(StationHistory("bench-1", '7', kNoon - 86400, "QA11")),
          m_second(StationHistory("bench-2", '8', kNoon, "QB22")),
          m_both(Joined(StationHistory("bench-1", '7', kNoon - 86400, "QA11"),
                        StationHistory("bench-2", '8', kNoon, "QB22"))) {
        EXPECT_EQ(Import(m_first, AdminUrl(m_database)).status, 0);
        EXPECT_EQ(Import(m_second, AdminUrl(m_database)).status, 0);
    }

    const std::string& Database() const { return m_database; }
    const HistoryFile& Both() const { return m_both; }

  private:
    static std::vector<std::string> Joined(std::vector<std::string> first,
                                           const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    std::string m_database;
    HistoryFile m_first;
    HistoryFile m_second;
    HistoryFile m_both;
};

// The table's rows from the database without their HOST column (after TIME),
// the summary as it is.
std::string WithoutHostColumn(const std::string& table) {
    std::vector<std::string> lines = Lines(table);
    constexpr std::size_t kHostAt = 19 + 2;
    constexpr std::size_t kHostWidth = 12 + 2;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size() && lines[i].size() > kHostAt) {
            lines[i].erase(kHostAt, kHostWidth);
        }
        text += lines[i] + "\n";
    }
    return text;
}

TEST(HistoryDatabaseRead, AnswersAsTheStationsFilesDoTogether) {
    const TwoStations stations;
    const std::string url = AdminUrl(stations.Database());
    const char* const questions[] = {"",
                                     "--result failed",
                                     "--result interrupted --result verified",
                                     "--serial FT4XKQ2Z",
                                     "--serial QB22 --result failed",
                                     "--location 1-1.2",
                                     "--port /dev/ttyUSB0",
                                     "--port ttyUSB1",
                                     "--since 2026-12-16",
                                     "--until 2026-12-15",
                                     "--since 2026-12-15 --until 2026-12-15",
                                     "--image-sha256 EEEE",
                                     "--image-sha256 eef",
                                     "--latest",
                                     "--latest --until 2026-12-15",
                                     "--latest --result failed",
                                     "--latest --serial A50285BI --since 2026-12-16"};
    for (const char* question : questions) {
        for (const std::string format : {"--json", "--csv", "--wide"}) {
            SCOPED_TRACE(std::string(question) + " " + format);
            const std::string args = std::string("history ") + question + " " + format;
            const CliRun file = RunCli(args + " --history " + stations.Both().Path());
            const CliRun database = RunCli(args + " --history-db " + Quoted(url));
            EXPECT_EQ(database.status, 0);
            EXPECT_EQ(file.status, 0);
            EXPECT_EQ(format == "--wide" ? WithoutHostColumn(database.out) : database.out,
                      file.out);
        }
    }
}

TEST(HistoryDatabaseRead, ShowsEachRowsStation) {
    const TwoStations stations;
    const CliRun run =
        RunCli("history --latest --wide --history-db " + Quoted(AdminUrl(stations.Database())));
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6U) << run.out;
    EXPECT_EQ(lines[0].rfind("TIME                 HOST          PORT", 0), 0U) << run.out;
    EXPECT_NE(lines[1].find(" bench-1 "), std::string::npos) << run.out;  // QA11
    for (std::size_t row = 2; row < 5; ++row) {
        EXPECT_NE(lines[row].find(" bench-2 "), std::string::npos) << run.out;
    }
}

TEST(HistoryDatabaseRead, SaysWhenNothingWasImportedYet) {
    const std::string database = NewDatabase();
    const CliRun run = RunCli("history --history-db " + Quoted(AdminUrl(database)));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.out).size(), 1U) << run.out;
    EXPECT_NE(run.out.find("holds no history yet: 'kelvane-cli history import FILE'"),
              std::string::npos)
        << run.out;
    ExpectNoPassword(run.out);
    // Reading makes no tables.
    EXPECT_EQ(g_cluster->Sql(database, "SELECT to_regclass('kelvane_history') IS NULL"), "t");
}

TEST(HistoryDatabaseRead, RoleWithoutTheRightToReadIsToldTheGrant) {
    const TwoStations stations;
    const CliRun run =
        RunCli("history --history-db " +
               Quoted(g_cluster->Url(kStation, kStationPassword, stations.Database())));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.out).size(), 1U) << run.out;
    EXPECT_NE(run.out.find("GRANT SELECT, INSERT ON kelvane_history, kelvane_history_schema TO "
                           "kelvane_station"),
              std::string::npos)
        << run.out;
    ExpectNoPassword(run.out);
}

// The environment names the database of a history that names neither a file
// nor a database; the option wins over it, and so does a file.
TEST(HistoryDatabaseRead, EnvironmentNamesTheDatabaseUnlessTheCommandNamesOne) {
    const TwoStations stations;
    const std::string url = AdminUrl(stations.Database());
    const CliRun fromOption = RunCli("history --json --history-db " + Quoted(url));
    const CliRun fromFile = RunCli("history --json --history " + stations.Both().Path());
    ASSERT_EQ(fromOption.status, 0);
    const std::string withEnvironment = "KELVANE_HISTORY_DB=" + Quoted(url) + " " + KV_CLI_PATH;
    EXPECT_EQ(RunProgram(withEnvironment, "history --json").out, fromOption.out);
    EXPECT_EQ(RunProgram(withEnvironment, "history --json --history " + stations.Both().Path()).out,
              fromFile.out);
    const std::string nowhere = g_cluster->Url(kNobody, "x", "nowhere");
    EXPECT_EQ(RunProgram("KELVANE_HISTORY_DB=" + Quoted(nowhere) + " " + KV_CLI_PATH,
                         "history --json --history-db " + Quoted(url))
                  .out,
              fromOption.out);
    // Named both ways, the file and the database are one too many.
    EXPECT_EQ(RunCli("history --history " + stations.Both().Path() + " --history-db " + Quoted(url))
                  .status,
              2);
}

struct Failure {
    const char* name;
    // The URL, given the database of the case.
    std::string (*url)(const std::string& database);
    // Whether the admin made the tables before (and granted the station
    // nothing), and what the superuser did to them then.
    bool tablesMade;
    std::string thenSql;
    std::string said;  // in the one line, where {db} stands for the case's database
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}

class ImportFailure : public testing::TestWithParam<Failure> {};

TEST_P(ImportFailure, SaysWhatToDoInOneLineWithoutThePassword) {
    const Failure& c = GetParam();
    const std::string database = NewDatabase();
    if (c.tablesMade) {
        const HistoryFile first(BenchHistory("3"));
        ASSERT_EQ(Import(first, AdminUrl(database)).status, 0);
    }
    if (!c.thenSql.empty()) {
        g_cluster->Sql(database, c.thenSql);
    }
    const HistoryFile file(BenchHistory("4"));
    // No password but the URL's: none kept for the user, none in the environment.
    const CliRun run = RunProgram(
        "env -u PGPASSWORD PGPASSFILE=" + testing::TempDir() + "no-such-pgpass " KV_CLI_PATH,
        "history import " + file.Path() + " --history-db " + Quoted(c.url(database)));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.out).size(), 1U) << run.out;
    std::string said = c.said;
    if (const std::size_t at = said.find("{db}"); at != std::string::npos) {
        said.replace(at, 4, database);
    }
    EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
    ExpectNoPassword(run.out);
    EXPECT_EQ(run.out.find("p%zz"), std::string::npos) << run.out;
    if (c.tablesMade) {
        EXPECT_EQ(Rows(database), kBenchRecords);
    }
}

std::string Port() {
    return std::to_string(g_cluster->Port());
}

INSTANTIATE_TEST_SUITE_P(
    HistoryImport, ImportFailure,
    testing::Values(
        Failure{"malformed_url",
                [](const std::string& database) {
                    return "postgresql://" + kStation + ":" + kStationPassword +
                           "p%zz@127.0.0.1:" + Port() + "/" + database;
                },
                false, "", "kelvane-cli: the history database's URL cannot be read"},
        Failure{"wrong_password",
                [](const std::string& database) {
                    return g_cluster->Url(kStation, "wrong-" + kStationPassword, database);
                },
                false, "",
                "refused the password of role 'kelvane_station': correct it where it is kept"},
        Failure{"no_password",
                [](const std::string& database) {
                    return "postgresql://" + kStation + "@127.0.0.1:" + Port() + "/" + database;
                },
                false, "", "asks role 'kelvane_station' for a password and none was given"},
        Failure{"server_down",
                [](const std::string& database) {
                    return "postgresql://" + kStation + ":" + kStationPassword +
                           "@127.0.0.1:" + std::to_string(FreeTcpPort()) + "/" + database;
                },
                false, "", "could not reach the history database at 127.0.0.1:"},
        Failure{"no_right_to_connect",
                [](const std::string& database) {
                    return g_cluster->Url(kNobody, kNobodyPassword, database);
                },
                false, "", "GRANT CONNECT ON DATABASE {db} TO kelvane_nobody"},
        Failure{"no_right_to_make_the_tables",
                [](const std::string& database) {
                    return g_cluster->Url(kStation, kStationPassword, database);
                },
                false, "", "GRANT USAGE, CREATE ON SCHEMA public TO kelvane_station"},
        Failure{"no_right_on_the_tables",
                [](const std::string& database) {
                    return g_cluster->Url(kStation, kStationPassword, database);
                },
                true, "",
                "GRANT SELECT, INSERT ON kelvane_history, kelvane_history_schema TO "
                "kelvane_station"},
        Failure{"tables_of_a_newer_program",
                [](const std::string& database) { return AdminUrl(database); }, true,
                "INSERT INTO kelvane_history_schema VALUES (2)",
                "is of a newer kelvane-cli (its tables are version 2, this program's 1): update "
                "this one"}),
    [](const testing::TestParamInfo<Failure>& param) { return std::string(param.param.name); });

// The one line of a store given up on a server that stopped answering.
void ExpectStalledLine(const std::string& said) {
    ASSERT_EQ(Lines(said).size(), 1U) << said;
    EXPECT_NE(said.find("kelvane-cli: the history database at 127.0.0.1:" + Port() +
                        " stopped answering (nothing for 2 s)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("nothing was lost"), std::string::npos) << said;
    EXPECT_NE(said.find("run 'kelvane-cli history sync' (or import) again later"),
              std::string::npos)
        << said;
    ExpectNoPassword(said);
}

// A transaction of the admin's holding the history table in `mode`: SHARE
// keeps an INSERT waiting for it to end, ACCESS EXCLUSIVE a SELECT too.
class TableLock {
  public:
    TableLock(const std::string& database, const std::string& mode = "SHARE")
        : m_connection(PQconnectdb(AdminUrl(database).c_str()), PQfinish) {
        const std::unique_ptr<PGresult, void (*)(PGresult*)> locked(
            PQexec(m_connection.get(),
                   ("BEGIN; LOCK TABLE kelvane_history IN " + mode + " MODE").c_str()),
            PQclear);
        EXPECT_EQ(PQresultStatus(locked.get()), PGRES_COMMAND_OK)
            << PQerrorMessage(m_connection.get());
    }
    // Ends the transaction by closing its connection.
    void Release() { m_connection.reset(); }

  private:
    std::unique_ptr<PGconn, void (*)(PGconn*)> m_connection;
};

// Whether a kelvane-cli's statement waits on a lock in `database`.
bool CliWaitsOnLock(const std::string& database) {
    return g_cluster->Sql("postgres",
                          "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database +
                              "' AND application_name = 'kelvane' AND wait_event_type = "
                              "'Lock'") != "0";
}

// Waits until a kelvane-cli's statement waits on a lock in `database`, then
// stops the server; false when no statement came to wait.
bool PauseOnceTheCliWaits(const std::string& database) {
    const auto limit = std::chrono::steady_clock::now() + kRunLimit;
    while (!CliWaitsOnLock(database) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!CliWaitsOnLock(database)) {
        return false;
    }
    g_cluster->Pause();
    return true;
}

// A server that stops answering, before the connection is made or while a
// batch is being stored: the program gives up on it within its bound (it
// would otherwise wait for ever), says so in one line and keeps nothing half
// stored; sent again once the server runs on, every record is stored.
TEST(HistoryDatabaseStall, GivesUpOnAServerThatStoppedAnswering) {
    for (const bool midStore : {false, true}) {
        SCOPED_TRACE(midStore ? "paused while storing" : "paused before connecting");
        const std::string database = NewDatabase();
        const HistoryFile first(BenchHistory("5"));
        ASSERT_EQ(Import(first, AdminUrl(database)).status, 0);
        const HistoryFile second(BenchHistory("6"));

        std::optional<TableLock> lock;
        if (midStore) {
            lock.emplace(database);
        } else {
            g_cluster->Pause();
        }
        CliProcess import({"history", "import", second.Path(), "--history-db", StallUrl(database)});
        if (midStore) {
            ASSERT_TRUE(PauseOnceTheCliWaits(database));
        }
        const std::optional<int> status = import.Wait(kRunLimit);
        g_cluster->Resume();
        if (lock) {
            lock->Release();
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(import.Out(), "");
        ExpectStalledLine(import.Err());
        EXPECT_EQ(Rows(database), kBenchRecords);

        // The lines before ids are the same in both files.
        EXPECT_EQ(Import(second, AdminUrl(database)).out, Counts(kBenchRecords, kBenchRecords - 2));
        EXPECT_EQ(Rows(database), 2 * kBenchRecords - 2);
    }
}

// A reading given up on likewise, with its own advice.
TEST(HistoryDatabaseStall, GivesUpReadingFromAServerThatStoppedAnswering) {
    const TwoStations stations;
    std::optional<int> status;
    std::string said;
    {
        const TableLock lock(stations.Database(), "ACCESS EXCLUSIVE");
        CliProcess read({"history", "--history-db", StallUrl(stations.Database())});
        ASSERT_TRUE(PauseOnceTheCliWaits(stations.Database()));
        status = read.Wait(kRunLimit);
        g_cluster->Resume();
        said = read.Err();
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(Lines(said).size(), 1U) << said;
    EXPECT_NE(said.find("the history database at 127.0.0.1:" + Port() +
                        " stopped answering (nothing for 2 s); run the command again later"),
              std::string::npos)
        << said;
}

CliRun Sync(const HistoryFile& file, const std::string& url) {
    return RunCli("history sync --history " + file.Path() + " --history-db " + Quoted(url));
}

// What a sync says it stored; the bench history's cut line is no record.
std::string Synced(int stored, int there, bool cutLineRead) {
    return "history sync: " + std::to_string(stored) + " new record" + (stored == 1 ? "" : "s") +
           " stored (" + std::to_string(there) + " already there)" +
           (cutLineRead ? "; 1 line that is not a record was left out" : "") + "\n";
}

// The mark's database, and whether its offset is the file's size but for
// the `unmarked` bytes at its end.
void ExpectMarkedWhole(const HistoryFile& file, const std::string& database,
                       std::size_t unmarked = 0) {
    const nlohmann::json mark = nlohmann::json::parse(FileText(file.Path() + ".synced"));
    EXPECT_EQ(mark["database"], "127.0.0.1:" + Port() + "/" + database);
    EXPECT_EQ(mark["offset"], FileText(file.Path()).size() - unmarked);
}

struct SyncCase {
    const char* name;
    // What happens to the file or its mark after a first sync.
    void (*then)(const HistoryFile& file);
    std::string said;  // by the second sync
    int rows;
    std::size_t unmarked = 0;  // bytes at the file's end the mark leaves for the next sync
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class HistorySync : public testing::TestWithParam<SyncCase> {};

// A second sync sends only what the mark does not cover: nothing at all
// (nothing is counted as already there), or the lines added since. A mark it
// cannot trust (another database's, one beyond the end of a file that was
// replaced, one that does not read) starts from the file's beginning, and the
// records stored already are stored no second time.
TEST_P(HistorySync, SendsWhatTheMarkDoesNotCover) {
    const SyncCase& c = GetParam();
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("7"));
    CliRun run = Sync(file, AdminUrl(database));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Synced(kBenchRecords, 0, true));
    ExpectMarkedWhole(file, database);

    c.then(file);
    run = Sync(file, AdminUrl(database));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.said);
    EXPECT_EQ(Rows(database), c.rows);
    ExpectMarkedWhole(file, database, c.unmarked);
}

// A download after the bench history's, with an id of its own.
const std::string kLaterId = "5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e";
const std::vector<std::string> kLaterLines{Line(kLaterId, kNoon + 3600, "QC33", kStartedResult),
                                           Line(kLaterId, kNoon + 3620, "QC33", "verified")};

void WriteMark(const HistoryFile& file, const std::string& text) {
    std::ofstream(file.Path() + ".synced", std::ios::binary | std::ios::trunc) << text;
}

INSTANTIATE_TEST_SUITE_P(
    HistorySync, HistorySync,
    testing::Values(
        SyncCase{"again", [](const HistoryFile&) {}, Synced(0, 0, false), kBenchRecords},
        SyncCase{"lines_added", [](const HistoryFile& file) { file.Append(kLaterLines); },
                 Synced(2, 0, false), kBenchRecords + 2},
        SyncCase{"mark_of_another_database",
                 [](const HistoryFile& file) {
                     WriteMark(file, R"({"database":"127.0.0.1:5432/elsewhere","offset":)" +
                                         std::to_string(FileText(file.Path()).size()) + "}\n");
                 },
                 Synced(0, kBenchRecords, true), kBenchRecords},
        SyncCase{"file_replaced_by_a_shorter_one",
                 [](const HistoryFile& file) { file.Replace(kLaterLines); }, Synced(2, 0, false),
                 kBenchRecords + 2},
        // A line still being written is sent, but stays after the mark.
        SyncCase{"last_line_without_its_end",
                 [](const HistoryFile& file) {
                     std::ofstream(file.Path(), std::ios::binary | std::ios::app) << kLaterLines[0];
                 },
                 Synced(1, 0, false), kBenchRecords + 1, kLaterLines[0].size()},
        SyncCase{"mark_that_does_not_read",
                 [](const HistoryFile& file) { WriteMark(file, "{\"database\": 12"); },
                 Synced(0, kBenchRecords, true), kBenchRecords}),
    [](const testing::TestParamInfo<SyncCase>& param) { return std::string(param.param.name); });

// Each database has its own mark: a file synced to one is sent whole to
// another, and whole again to the first.
TEST(HistorySyncDatabases, AFileSyncedToOneDatabaseIsSentWholeToAnother) {
    const std::string first = NewDatabase();
    const std::string second = NewDatabase();
    const HistoryFile file(BenchHistory("8"));
    EXPECT_EQ(Sync(file, AdminUrl(first)).out, Synced(kBenchRecords, 0, true));
    EXPECT_EQ(Sync(file, AdminUrl(second)).out, Synced(kBenchRecords, 0, true));
    ExpectMarkedWhole(file, second);
    EXPECT_EQ(Sync(file, AdminUrl(first)).out, Synced(0, kBenchRecords, true));
    EXPECT_EQ(Rows(first), kBenchRecords);
    EXPECT_EQ(Rows(second), kBenchRecords);
}

// The environment names the database unless the command does, after 'sync'
// or before it; the file is named after 'sync' or before it.
TEST(HistorySyncDatabases, EnvironmentNamesTheDatabaseUnlessTheCommandDoes) {
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("0"));
    const std::string url = Quoted(AdminUrl(database));
    CliRun run = RunProgram("KELVANE_HISTORY_DB=" + url + " " + KV_CLI_PATH,
                            "history sync --history " + file.Path());
    EXPECT_EQ(run.out, Synced(kBenchRecords, 0, true));
    file.Append(kLaterLines);
    run = RunProgram(
        "KELVANE_HISTORY_DB=" + Quoted(g_cluster->Url(kNobody, "x", "nowhere")) + " " + KV_CLI_PATH,
        "history --history-db " + url + " sync --history " + file.Path());
    EXPECT_EQ(run.out, Synced(2, 0, false));
    EXPECT_EQ(RunCli("history --history " + file.Path() + " sync --history-db " + url).out,
              Synced(0, 0, false));
}

// A database that cannot be reached, or stops answering while a batch is
// stored, leaves the mark where it was: the lines after it are sent again.
TEST(HistorySyncDatabases, FailureLeavesTheMark) {
    const std::string database = NewDatabase();
    const HistoryFile file(BenchHistory("9"));
    ASSERT_EQ(Sync(file, AdminUrl(database)).status, 0);
    const std::string mark = FileText(file.Path() + ".synced");
    file.Append(kLaterLines);

    const CliRun run = Sync(file, "postgresql://" + kAdmin + ":" + kAdminPassword + "@127.0.0.1:" +
                                      std::to_string(FreeTcpPort()) + "/" + database);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(Lines(run.out).size(), 1U) << run.out;
    EXPECT_NE(run.out.find("could not reach the history database at 127.0.0.1:"), std::string::npos)
        << run.out;
    ExpectNoPassword(run.out);
    EXPECT_EQ(FileText(file.Path() + ".synced"), mark);

    {
        const TableLock lock(database);
        CliProcess sync(
            {"history", "sync", "--history", file.Path(), "--history-db", StallUrl(database)});
        ASSERT_TRUE(PauseOnceTheCliWaits(database));
        const std::optional<int> status = sync.Wait(kRunLimit);
        g_cluster->Resume();
        EXPECT_EQ(status, 1);
        ExpectStalledLine(sync.Err());
    }
    EXPECT_EQ(FileText(file.Path() + ".synced"), mark);
    EXPECT_EQ(Sync(file, AdminUrl(database)).out, Synced(2, 0, false));
    ExpectMarkedWhole(file, database);
}

}  // namespace
