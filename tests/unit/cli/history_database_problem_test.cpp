// The password of a history database's URL never reaches a message: libpq
// quotes the URL, or pieces of it, back in some of its own.

#include "cli/history/history_database_problem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Redaction {
    const char* name;
    std::string url;
    std::string message;   // as libpq might say it
    std::string redacted;  // as the user sees it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Redaction. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Redaction& c, std::ostream* os) {
    *os << c.name;
}

class PasswordRedaction : public testing::TestWithParam<Redaction> {};

// Compares the whole text, so a row fails both when part of the password stays and when anything
// around it is lost.
TEST_P(PasswordRedaction, LeavesNoPasswordInTheMessage) {
    const Redaction& c = GetParam();
    EXPECT_EQ(RedactPassword(c.message, c.url), c.redacted);
}

// UserInfoWithAnAt ends the password at the last @ before the host: stopping at the first would
// leave ss in the message. PercentEncoded wants both spellings hidden, p%40ss as typed and p@ss as
// decoded. Each row's name becomes part of a test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    HistoryDatabase, PasswordRedaction,
    testing::Values(Redaction{"UserInfo", "postgresql://station:pw1@db/kelvane",
                              "invalid URI: \"postgresql://station:pw1@db/kelvane\"",
                              "invalid URI: \"postgresql://station:***@db/kelvane\""},
                    Redaction{"UserInfoWithAnAt", "postgres://station:p@ss@db:5432/kelvane",
                              "bad: postgres://station:p@ss@db:5432/kelvane",
                              "bad: postgres://station:***@db:5432/kelvane"},
                    Redaction{"PercentEncoded", "postgresql://station:p%40ss@db/kelvane",
                              "token \"p%40ss\" or \"p@ss\"", "token \"***\" or \"***\""},
                    Redaction{"Word", "host=db password=pw2 dbname=kelvane",
                              "in \"host=db password=pw2 dbname=kelvane\"",
                              "in \"host=db password=*** dbname=kelvane\""},
                    Redaction{"QuotedWordWithSpaces", "host=db password = 'a b c' dbname=kelvane",
                              "value \"a b c\"", "value \"***\""},
                    Redaction{"UriParameter",
                              "postgresql://station@db/kelvane?password=pw3&sslmode=require",
                              "\"postgresql://station@db/kelvane?password=pw3&sslmode=require\"",
                              "\"postgresql://station@db/kelvane?password=***&sslmode=require\""},
                    Redaction{"NoPassword", "postgresql://station@db/kelvane",
                              "could not translate host name \"db\"",
                              "could not translate host name \"db\""}),
    [](const testing::TestParamInfo<Redaction>& param) { return std::string(param.param.name); });

// The function gets libpq's message but no URL, so it has no password to search for and drops
// quoted text instead. The final line break goes too.
TEST(MalformedUrlProblem, KeepsWhatWasExpectedAndLeavesOutWhatWasTyped) {
    EXPECT_EQ(MalformedUrlProblem("invalid percent-encoded token: \"s3cret%zz\"\n"),
              "the history database's URL cannot be read (invalid percent-encoded token: "
              "\"...\"): write it as postgresql://USER@HOST:PORT/DBNAME or as 'host=HOST "
              "port=PORT dbname=DBNAME user=USER'");
    // Quoted text is not dropped blindly: the = stays, since it says what was expected, while
    // s3cret becomes three dots.
    const std::string missing =
        MalformedUrlProblem("missing \"=\" after \"s3cret\" in connection info string\n");
    EXPECT_NE(missing.find("(missing \"=\" after \"...\" in connection info string)"),
              std::string::npos)
        << missing;
    // The quote never closes, yet what follows it must still go. Only the absence of s3cret is
    // checked, not the wording.
    const std::string unclosed = MalformedUrlProblem("unterminated quoted string \"s3cret");
    EXPECT_EQ(unclosed.find("s3cret"), std::string::npos) << unclosed;
}

}  // namespace
