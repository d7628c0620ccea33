// How kelvane-cli reports what went wrong, over the real Linux backend against
// the emulator: a cable pulled out mid-download, a port another program holds,
// and a noisy line, where no download may end silently with a damaged image.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/image_digest.h"
#include "tests/integration/cli_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/emulator_process.h"
#include "tests/integration/image_file.h"
#include "tests/integration/port_holder.h"
#include "tests/support/lines.h"

namespace {

using std::chrono::milliseconds;

TEST(CliFailure, EmulatorKilledMidDownloadIsAnAdapterPulledOut) {
    EmulatorProcess device({"--pace"});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const ImageFile image(200, 260);
    CliProcess cli({"--port", device.Port(), "download", image.Path()});
    ASSERT_TRUE(cli.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cli.Err().find("download: 10%") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !cli.Wait(milliseconds(10))) {
    }
    ASSERT_NE(cli.Err().find("download: 10%"), std::string::npos) << cli.Out() << cli.Err();
    device.Kill();

    EXPECT_EQ(cli.Wait(kRunLimit), 1) << cli.Out() << cli.Err();
    const std::vector<std::string> err = Lines(cli.Err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("kelvane-cli: the port " + device.Port() +
                                   " vanished during the exchange (was the adapter unplugged?)",
                               0),
              0u)
        << err.back();
    EXPECT_NE(err.back().find("may now hold an incomplete firmware"), std::string::npos)
        << err.back();
}

TEST(CliFailure, APortAnotherProgramHoldsIsNamedWithThatProgram) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    const PortHolder holder(device.Port());
    ASSERT_GT(holder.Pid(), 0);
    const CliRun run = RunCli("--port " + device.Port() + " version --json", CliOutput::stdoutOnly);
    EXPECT_EQ(run.status, 1) << run.out;
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["failed_step"], "ports-unavailable") << run.out;
    EXPECT_NE(result["message"].get<std::string>().find(
                  device.Port() + " is in use by sleep (process " + std::to_string(holder.Pid()) +
                  "); close that program"),
              std::string::npos)
        << run.out;
}

// What the emulator says it holds after its last completed download.
std::string HeldCrc(const std::string& output) {
    const std::vector<std::string> lines = Lines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::size_t at = line->find("crc32 ");
        if (at != std::string::npos) {
            return line->substr(at + 6);
        }
    }
    return "";
}

struct NoisyRuns {
    int verified = 0;  // exit 0, "verified": true
    int noisy = 0;     // exit 3, "noisy-line"
    int failed = 0;    // any other end
    int damaged = 0;   // the emulator holds another image than the file's
    int retried = 0;   // verified after more than one attempt
};

// Downloads the image once per seed over a line that flips bits of the host's
// bytes at `rate`, and checks every run's verdict against what the emulator
// says it holds: no damaged image may end with exit 0 or "verified".
NoisyRuns DownloadOverANoisyLine(const std::string& rate, int seeds, int retries) {
    const ImageFile image(64, 259);
    const std::string& bytes = image.Bytes();
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  static_cast<unsigned>(
                      Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    const std::string intact = crc;
    NoisyRuns runs;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EmulatorProcess device(
            {"--noise", "flip-to-device=" + rate, "--seed", std::to_string(seed)});
        EXPECT_FALSE(device.Port().empty()) << device.Problem();
        CliProcess cli({"--port", device.Port(), "download", "--json", "--retries",
                        std::to_string(retries), image.Path()});
        EXPECT_TRUE(cli.Started());
        const std::optional<int> status = cli.Wait(kRunLimit);
        if (!status.has_value() || Lines(cli.Out()).empty()) {
            ADD_FAILURE() << "no result: " << cli.Out() << cli.Err();
            continue;
        }
        const nlohmann::json result =
            nlohmann::json::parse(Lines(cli.Out()).back(), nullptr, false);
        if (!result.is_object()) {
            ADD_FAILURE() << cli.Out();
            continue;
        }
        const bool holdsImage = HeldCrc(device.Output()) == intact;
        runs.damaged += holdsImage ? 0 : 1;
        if (*status == 0) {
            ++runs.verified;
            runs.retried += result["attempts"] > 1 ? 1 : 0;
            EXPECT_EQ(result["verified"], true) << cli.Out();
            EXPECT_TRUE(holdsImage)
                << "a verified download left a damaged image: " << cli.Out() << device.Output();
        } else if (result["failed_step"] == "noisy-line") {
            ++runs.noisy;
            EXPECT_EQ(*status, 3) << cli.Out();
            EXPECT_EQ(result["verified"], false) << cli.Out();
            EXPECT_GT(result["refusals"], 0) << cli.Out();
        } else {
            ++runs.failed;
            EXPECT_NE(result["verified"], true) << cli.Out();
        }
    }
    std::cout << "noisy line (flip-to-device=" << rate << ", " << seeds
              << " runs of 64 blocks, --retries " << retries << "): " << runs.verified
              << " verified (" << runs.retried << " after a retry), " << runs.noisy
              << " noisy-line, " << runs.failed << " failed otherwise; " << runs.damaged
              << " left the device with a damaged image\n";
    return runs;
}

// One bit in a thousand of the host's bytes flipped: nearly every download
// has blocks refused, and none may pass as verified.
TEST(CliFailure, NoDamagedImageOverANoisyLineEndsVerified) {
    const NoisyRuns runs = DownloadOverANoisyLine("0.001", 8, 0);
    EXPECT_GT(runs.noisy, 0);
}

// A line that corrupts a block now and then: the attempts the device refused
// anything in are repeated, and a clean one ends verified.
TEST(CliFailure, RetriesGetACleanAttemptOnAMildlyNoisyLine) {
    const NoisyRuns runs = DownloadOverANoisyLine("0.00005", 4, 3);
    EXPECT_GT(runs.retried, 0);
}

}  // namespace
