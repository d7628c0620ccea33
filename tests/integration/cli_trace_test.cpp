// kelvane-cli probe --json --trace against the emulator on a pseudo-terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "emulator_process.h"
#include "tests/integration/cli_run.h"

namespace {

// A trace file of the test's own, removed at its end.
class TraceFile {
  public:
    TraceFile()
        : m_path(testing::TempDir() + "kelvane-trace-" + std::to_string(getpid()) + ".txt") {}
    ~TraceFile() { std::remove(m_path.c_str()); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Text() const {
        std::ifstream in(m_path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string m_path;
};

// The bytes of one port's trace lines, in hex, by line speed and direction:
// {"4800", "->"} -> "FE FE FE". A real line may split what the device sends
// over several reads; joined, the bytes are the same.
using TracedBytes = std::map<std::pair<std::string, std::string>, std::string>;

TracedBytes BytesOnPort(const std::string& trace, const std::string& port, bool* timesInOrder) {
    TracedBytes bytes;
    std::istringstream lines(trace);
    std::string line;
    long last = 0;
    *timesInOrder = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long ms = 0;
        std::string unit, name, speed, arrow;
        if (!(words >> ms >> unit >> name >> speed >> arrow) || name != port ||
            (arrow != "->" && arrow != "<-")) {
            continue;
        }
        *timesInOrder = *timesInOrder && ms >= last;
        last = ms;
        std::string hex;
        while (words >> hex) {
            std::string& joined = bytes[{speed, arrow}];
            joined += (joined.empty() ? "" : " ") + hex;
        }
    }
    return bytes;
}

TEST(CliTrace, ProbeJsonWithATraceOfWakesAt4800AndTheGreetingAt115200) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    TraceFile trace;
    // Global options before the command, and after it.
    for (const std::string& args :
         {"--port " + device.Port() + " --trace " + trace.Path() + " probe --json",
          "probe --json --trace " + trace.Path() + " --port " + device.Port()}) {
        SCOPED_TRACE(args);
        const CliRun run = RunCli(args, CliOutput::stdoutOnly);
        ASSERT_EQ(run.status, 0) << run.out << trace.Text();
        const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        EXPECT_EQ(report, nlohmann::json({{"port", device.Port()},
                                          {"version", nullptr},
                                          {"failed_step", nullptr},
                                          {"message", nullptr}}));

        bool timesInOrder = false;
        const TracedBytes bytes = BytesOnPort(trace.Text(), device.Port(), &timesInOrder);
        EXPECT_TRUE(timesInOrder) << trace.Text();
        EXPECT_EQ(bytes, (TracedBytes{{{"4800", "<-"}, "FD"},
                                      {{"4800", "->"}, "FE FE FE"},
                                      {{"115200", "->"}, "53 59 4E"},
                                      {{"115200", "<-"}, "53 59 4E"}}))
            << trace.Text();
    }
}

TEST(CliTrace, TraceFileThatCannotBeWrittenIsAUsageError) {
    const CliRun run = RunCli("--trace /nonexistent-folder/trace.txt --port pts/0 probe");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out.rfind("kelvane-cli: cannot write the trace file "
                            "'/nonexistent-folder/trace.txt': No such file or directory",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("usage: kelvane-cli"), std::string::npos) << run.out;
}

}  // namespace
