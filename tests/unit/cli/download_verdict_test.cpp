// The word a download ends with, and what backs it: "verified" only where the
// device's version after the download could have shown that it did not take;
// "unconfirmed" where that version cannot tell; "unverified" where the check
// was left out or the line corrupted what the host saw. The text, the JSON
// result and the history say the same word, with the same exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/download_command.h"
#include "protocol/tokens.h"
#include "sim/sim_comm_api.h"
#include "tests/support/device_with.h"
#include "tests/support/file_text.h"
#include "tests/support/lines.h"
#include "tests/unit/firmware/image_files.h"

namespace {

// The host's fifth NAK of a wrong count echo reaches the device as ACK: the
// device takes the count and the download goes on, while the host never took
// an echo. Line noise can do this to the one byte.
class FifthNakArrivesAsAck : public SimPeer {
  public:
    explicit FifthNakArrivesAsAck(SimPeer& device) : m_device(device) {}

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override {
        m_device.OnHostLineSpeed(baud, now);
    }
    void OnHostByte(LineByte byte, SimMicros now) override {
        if (byte.baud == kLinkBaud && byte.value == NAK && ++m_naks == 5) {
            byte.value = ACK;
        }
        m_device.OnHostByte(byte, now);
    }
    std::optional<SimMicros> NextByteTime(SimMicros now) override {
        return m_device.NextByteTime(now);
    }
    LineByte TakeByte(SimMicros now) override { return m_device.TakeByte(now); }

  private:
    SimPeer& m_device;
    int m_naks = 0;
};

struct VerdictCase {
    const char* name;
    Bytes image;
    std::uint16_t deviceVersion = 102;  // what the device runs before the download
    std::vector<std::string> faults = {};
    bool countNeverAgreed = false;  // the device takes the count after five wrong echoes
    bool verify = true;
    int status = 0;
    std::string result;  // the JSON's and the history's word
    nlohmann::json verified;
    std::optional<std::string> failedStep = {};
    // The line that gives the result: the last of standard output when the
    // download ended without a failure, of standard error otherwise.
    std::string says;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

struct VerdictRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string history;
};

VerdictRun RunVerdict(const VerdictCase& c, DownloadView::Style style) {
    ImageFolder folder;
    SimCommApi api;
    DeviceModel device(DeviceWith(c.faults, c.deviceVersion));
    FifthNakArrivesAsAck noisy(device);
    api.AddPort("COM2", c.countNeverAgreed ? static_cast<SimPeer*>(&noisy) : &device);
    DownloadOptions options;
    options.image = folder.Write("image.bin", c.image);
    options.style = style;
    options.verify = c.verify;
    options.history = folder.Path("history.jsonl");
    std::ostringstream out;
    std::ostringstream err;
    VerdictRun run;
    run.status = RunDownloadCommand(api, options, out, err);
    run.out = out.str();
    run.err = err.str();
    run.history = FileText(options.history);
    return run;
}

class DownloadVerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(DownloadVerdictTest, TextSaysTheResultWithItsExitStatus) {
    const VerdictCase& c = GetParam();
    const VerdictRun run = RunVerdict(c, DownloadView::Style::lines);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> lines = Lines(c.failedStep ? run.err : run.out);
    ASSERT_FALSE(lines.empty()) << run.out << run.err;
    EXPECT_EQ(lines.back(), c.says) << run.out << run.err;
    // Only a verified download has a line that says so.
    const std::vector<std::string> out = Lines(run.out);
    EXPECT_EQ(
        std::count_if(out.begin(), out.end(),
                      [](const std::string& line) { return line.rfind("verified:", 0) == 0; }),
        c.result == "verified" ? 1 : 0)
        << run.out;
}

TEST_P(DownloadVerdictTest, JsonAndHistorySayTheSameWord) {
    const VerdictCase& c = GetParam();
    const VerdictRun run = RunVerdict(c, DownloadView::Style::json);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty());
    const nlohmann::json result = nlohmann::json::parse(out.back(), nullptr, false);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["result"], c.result) << out.back();
    EXPECT_EQ(result["ok"], c.status == 0) << out.back();
    EXPECT_EQ(result["verified"], c.verified) << out.back();
    EXPECT_EQ(result["failed_step"], c.failedStep ? nlohmann::json(*c.failedStep) : nullptr)
        << out.back();
    // The message is the result's line, without its word or the program's name.
    if (c.status != 0) {
        ASSERT_TRUE(result["message"].is_string()) << out.back();
        EXPECT_NE(c.says.find(result["message"].get<std::string>()), std::string::npos)
            << out.back();
    }

    // The start line, then the end line with its id.
    const std::vector<std::string> history = Lines(run.history);
    ASSERT_EQ(history.size(), 2u) << run.history;
    const nlohmann::json start = nlohmann::json::parse(history[0], nullptr, false);
    const nlohmann::json entry = nlohmann::json::parse(history[1], nullptr, false);
    EXPECT_EQ(start["result"], "started") << history[0];
    EXPECT_EQ(entry["id"], start["id"]) << run.history;
    EXPECT_EQ(entry["result"], c.result) << history[1];
    EXPECT_EQ(entry["failed_step"], result["failed_step"]) << history[1];
}

const Bytes kWholeBlocks = Image(4 * 256 - 6, 103, 0);
// Three whole blocks, then 100 payload bytes and the trailer, which no download sends.
const Bytes kPartialLastBlock = Image(3 * 256 + 100, 103, 0);

INSTANTIATE_TEST_SUITE_P(
    EachVerdict, DownloadVerdictTest,
    testing::Values(
        VerdictCase{.name = "cleanUpgrade",
                    .image = kWholeBlocks,
                    .result = "verified",
                    .verified = true,
                    .says = "verified: the device now reports 1.03, the image's version"},
        // The device ran 1.03 before: its 1.03 afterwards cannot tell a download
        // that took from one that did not.
        VerdictCase{.name = "sameVersion",
                    .image = kWholeBlocks,
                    .deviceVersion = 103,
                    .status = 4,
                    .result = "unconfirmed",
                    .verified = false,
                    .says = "unconfirmed: the device reports 1.03, but it ran 1.03 before the "
                            "download, so its version cannot tell whether the download took (the "
                            "device acknowledged every block and \"END\")"},
        VerdictCase{.name = "partialLastBlockSameVersion",
                    .image = kPartialLastBlock,
                    .deviceVersion = 103,
                    .status = 4,
                    .result = "unconfirmed",
                    .verified = false,
                    .says = "unconfirmed: the device reports 1.03, but the image does not end on a "
                            "whole block, so its trailer, which carries its version, is never "
                            "sent, and the device's version cannot tell whether the download "
                            "took; rebuild the image to a whole number of 256-byte blocks"},
        // The device keeps its 1.02: the check sees that it does not run the image's version.
        VerdictCase{.name = "partialLastBlockOtherVersion",
                    .image = kPartialLastBlock,
                    .status = 3,
                    .result = "failed",
                    .verified = false,
                    .failedStep = "version-mismatch",
                    .says = "kelvane-cli: after the download the device reports 1.02 instead of "
                            "1.03, the image's version: the image does not end on a whole block, "
                            "so its last 100 payload bytes and its trailer are never sent, and "
                            "downloading it again cannot help; rebuild the image to a whole "
                            "number of 256-byte blocks"},
        VerdictCase{.name = "countNeverAgreed",
                    .image = kWholeBlocks,
                    .faults = {"count-echo-wrong"},
                    .countNeverAgreed = true,
                    .status = 3,
                    .result = "unverified",
                    .verified = false,
                    .failedStep = "noisy-line",
                    .says = "kelvane-cli: the device never echoed the block count right (5 count "
                            "headers sent, 5 echoed wrong), and the download went on without an "
                            "agreed count; the device may have taken another count, or a damaged "
                            "image: check the cable and download again"},
        VerdictCase{.name = "notChecked",
                    .image = kWholeBlocks,
                    .verify = false,
                    .result = "unverified",
                    .verified = nullptr,
                    .says = "unverified: the device now reports 1.03; --no-verify left out the "
                            "check against the image's version"}),
    [](const testing::TestParamInfo<VerdictCase>& param) { return param.param.name; });

}  // namespace
