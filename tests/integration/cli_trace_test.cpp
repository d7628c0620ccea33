// kelvane-cli probe --json --trace against the emulator on a pseudo-terminal.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "emulator_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/trace_file.h"

namespace {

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
        EXPECT_EQ(report["ok"], true);
        EXPECT_EQ(report["port"], device.Port());
        EXPECT_EQ(report["failed_step"], nullptr);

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
