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

// One bit in a thousand of the host's bytes flipped: every download must end
// either with a verified image in the device, or with exit 3, or with the
// warning that the line let errors through. The emulator says what it holds.
TEST(CliFailure, NoDownloadOverANoisyLineEndsSilentlyWithADamagedImage) {
    const ImageFile image(64, 259);
    const std::string& bytes = image.Bytes();
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  static_cast<unsigned>(
                      Crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    const std::string intact = crc;
    int succeeded = 0;
    int warned = 0;
    int damaged = 0;
    constexpr int kRuns = 12;
    for (int seed = 1; seed <= kRuns; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EmulatorProcess device({"--noise", "flip-to-device=0.001", "--seed", std::to_string(seed)});
        ASSERT_FALSE(device.Port().empty()) << device.Problem();
        CliProcess cli({"--port", device.Port(), "download", "--json", image.Path()});
        ASSERT_TRUE(cli.Started());
        const std::optional<int> status = cli.Wait(kRunLimit);
        ASSERT_TRUE(status.has_value());
        const nlohmann::json result =
            nlohmann::json::parse(Lines(cli.Out()).back(), nullptr, false);
        ASSERT_TRUE(result.is_object()) << cli.Out();
        const bool holdsImage = HeldCrc(device.Output()) == intact;
        const bool warning = !result["warning"].is_null();
        succeeded += *status == 0 ? 1 : 0;
        warned += warning ? 1 : 0;
        damaged += *status == 0 && !holdsImage ? 1 : 0;
        if (*status == 0 && !warning) {
            EXPECT_TRUE(holdsImage)
                << "a silent success left a damaged image: " << cli.Out() << device.Output();
        }
        if (*status == 0) {
            EXPECT_EQ(result["verified"], true) << cli.Out();
        }
    }
    std::cout << "noisy line (flip-to-device=0.001, " << kRuns
              << " runs of 64 blocks): " << succeeded << " succeeded, " << warned
              << " with the warning, " << damaged << " left a damaged image after a success\n";
}

}  // namespace
