// kelvane-cli download on the simulated backend: the dialog worked as a user
// would, from the start-up version query to the new version after a download,
// and the account of every way it can end, in text and in JSON.

#include "cli/commands/download_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/sha256.h"
#include "protocol/tokens.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/file_text.h"
#include "tests/support/json_or_null.h"
#include "tests/support/lines.h"
#include "tests/support/record_id.h"
#include "tests/support/scoped_environment.h"
#include "tests/unit/firmware/image_files.h"

namespace {

enum class ImageKind {
    valid,         // four blocks, the trailer (version 1.03) in the last
    noMagic,       // a file that does not end in "ACFW"
    otherVersion,  // its trailer says 1.04, the firmware it carries reports 1.03
};

// How the ports are set up around the device on COM2.
enum class PortSetup {
    silentThenDevice,  // COM1 silent
    heldThenDevice,    // COM1 held by another program
    noneOpen,          // COM1 not this user's, COM2 held by another program
    unplugged,         // the device's adapter is pulled out during block 3
};

// The host's bytes at full speed before the first block index: the start-up
// query's (SYN, VFW, ACK, version echo, END) and the download's (SYN, UFW,
// ACK, count header, ACK).
constexpr int kHostBytesBeforeBlocks = 12 + 12;
constexpr int kHostBytesPerBlock = 2 + 256 + 1;

// Something happens to the line or the image once the host has sent the
// device n bytes at full speed: the adapter is pulled out, or another program
// rewrites the image.
class PeerWithAnEvent : public SimPeer {
  public:
    PeerWithAnEvent(SimPeer& device, int at, std::function<void()> event)
        : m_device(device), m_at(at), m_event(std::move(event)) {}

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override {
        m_device.OnHostLineSpeed(baud, now);
    }
    void OnHostByte(LineByte byte, SimMicros now) override {
        m_device.OnHostByte(byte, now);
        if (byte.baud == kLinkBaud && ++m_bytes == m_at) {
            m_event();
        }
    }
    std::optional<SimMicros> NextByteTime(SimMicros now) override {
        return m_device.NextByteTime(now);
    }
    LineByte TakeByte(SimMicros now) override { return m_device.TakeByte(now); }

  private:
    SimPeer& m_device;
    int m_at;
    std::function<void()> m_event;
    int m_bytes = 0;
};

struct DownloadCase {
    const char* name;
    ImageKind image;
    std::vector<std::string> faults;
    int status;
    std::optional<std::string> failedStep;
    std::optional<int> block;  // from 1
    std::optional<int> blocks;
    int refusals;
    std::string messageHas;  // a part of the error line, or of the last line on success
    PortSetup ports = PortSetup::silentThenDevice;
    bool verify = true;
};

// Test names show the case by its name, not its bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

struct DownloadRun {
    int status = -1;
    std::string out;
    std::string err;
    int openHandles = -1;
    std::vector<std::uint8_t> received;
    std::uint16_t deviceVersion = 0;
    std::string history;      // what the run appended to its history file
    std::string imageSha256;  // of the image as the run began; empty for none
};

// The device's adapter as the system describes it.
PortIdentity DescribeAdapter(const std::string& name) {
    PortIdentity identity;
    identity.name = name;
    if (name == "COM2") {
        identity.usb = true;
        identity.serial = "A50285BI";
        identity.location = "1-1.4";
    }
    return identity;
}

DownloadRun RunDownload(const DownloadCase& c, DownloadView::Style style, const Bytes& valid) {
    ImageFolder folder;
    std::string path;
    switch (c.image) {
        case ImageKind::valid:
            path = folder.Write("image.bin", valid);
            break;
        case ImageKind::noMagic:
            path = folder.Write("image.bin", Payload(4 * 256));
            break;
        case ImageKind::otherVersion: {
            // Four whole blocks that end in a trailer of 1.03, which the device
            // takes as its version, and after them a trailer of 1.04 that only
            // the dialog reads: no download sends it.
            Bytes bytes = valid;
            bytes.insert(bytes.end(), {104, 0, 'A', 'C', 'F', 'W'});
            path = folder.Write("image.bin", bytes);
            break;
        }
    }
    SimCommApi api;
    DeviceModel device(DeviceWith(c.faults));
    constexpr int kDuringBlock3 = kHostBytesBeforeBlocks + 2 * kHostBytesPerBlock + 100;
    PeerWithAnEvent unplugging(device, kDuringBlock3, [&api] { api.HangUp("COM2"); });
    api.AddPort("COM1");
    api.AddPort("COM2",
                c.ports == PortSetup::unplugged ? &unplugging : static_cast<SimPeer*>(&device));
    if (c.ports == PortSetup::heldThenDevice) {
        api.RefuseOpen("COM1", OpenFailure{OpenFault::inUse, "minicom (process 812)", {}},
                       "Device or resource busy");
    } else if (c.ports == PortSetup::noneOpen) {
        api.RefuseOpen("COM1", OpenFailure{OpenFault::accessDenied, {}, "dialout"},
                       "Permission denied");
        api.HoldPort("COM2");
    }
    std::ostringstream out;
    std::ostringstream err;
    DownloadOptions options;
    options.image = path;
    options.style = style;
    options.verify = c.verify;
    options.history = folder.Path("history.jsonl");
    options.describe = DescribeAdapter;
    DownloadRun run;
    const std::string image = FileText(path);
    run.imageSha256 = Sha256Hex(image.data(), image.size());
    run.status = RunDownloadCommand(api, options, out, err);
    run.history = FileText(options.history);
    run.out = out.str();
    run.err = err.str();
    run.openHandles = api.OpenHandles();
    run.received = device.ReceivedImage();
    run.deviceVersion = device.ReportedVersion();
    return run;
}

class DownloadCommandTest : public testing::TestWithParam<DownloadCase> {
  protected:
    const Bytes m_valid = Image(4 * 256 - 6, 103, 0);
};

TEST_P(DownloadCommandTest, TextEndsWithOneLineThatNamesTheFailureAndWhatToDo) {
    const DownloadCase& c = GetParam();
    const DownloadRun run = RunDownload(c, DownloadView::Style::lines, m_valid);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.openHandles, 0);
    const std::vector<std::string> out = Lines(run.out);
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_FALSE(out.empty());
    ASSERT_FALSE(err.empty());
    if (c.status == 0) {
        EXPECT_EQ(run.received, m_valid);
        EXPECT_NE(out.back().find(c.messageHas), std::string::npos) << run.out;
        return;
    }
    EXPECT_EQ(err.back().rfind("kelvane-cli: ", 0), 0u) << run.err;
    EXPECT_NE(err.back().find(c.messageHas), std::string::npos) << run.err;
    // A noisy line's download ended, unverified: standard output ends with
    // that word as it ends with every other ended download's.
    if (c.failedStep && *c.failedStep == "noisy-line") {
        EXPECT_EQ(out.back().rfind("unverified: the device now reports ", 0), 0u) << run.out;
    }
    // Once blocks went out, the device may hold part of an image: say so.
    const bool blocksBegun = c.block.has_value();
    EXPECT_EQ(err.back().find("may now hold an incomplete firmware") != std::string::npos,
              blocksBegun)
        << run.err;
}

TEST_P(DownloadCommandTest, JsonEndsWithOneResultObjectWithTheSameFacts) {
    const DownloadCase& c = GetParam();
    const DownloadRun run = RunDownload(c, DownloadView::Style::json, m_valid);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty());
    const nlohmann::json result = nlohmann::json::parse(out.back(), nullptr, false);
    ASSERT_TRUE(result.is_object()) << run.out;
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], !c.failedStep.has_value());
    EXPECT_EQ(result["failed_step"], OrNull(c.failedStep)) << out.back();
    EXPECT_EQ(result["block"], OrNull(c.block)) << out.back();
    if (c.blocks || c.status != 0) {
        EXPECT_EQ(result["blocks"], OrNull(c.blocks)) << out.back();
    }
    EXPECT_EQ(result["refusals"], c.refusals) << out.back();
    const bool deviceAnswers =
        c.ports != PortSetup::noneOpen &&
        std::find(c.faults.begin(), c.faults.end(), "silent") == c.faults.end();
    EXPECT_EQ(result["version_before"], deviceAnswers ? nlohmann::json("1.02") : nullptr);
    if (c.failedStep) {
        // The message is the error line, which still goes to standard error.
        EXPECT_EQ(result["message"].get<std::string>().find(c.messageHas) != std::string::npos,
                  true)
            << out.back();
        EXPECT_EQ(Lines(run.err).back(), "kelvane-cli: " + result["message"].get<std::string>());
    }
    for (const std::string& line : out) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        // An unknown version is null, never "-.--".
        EXPECT_EQ(line.find("-.--"), std::string::npos) << line;
    }

    // The history has the download's start, then its end with the start's id
    // and the same facts as the result.
    EXPECT_EQ(result["recorded"], true) << out.back();
    const std::vector<std::string> lines = Lines(run.history);
    ASSERT_EQ(lines.size(), 2u) << run.history;
    const nlohmann::json start = nlohmann::json::parse(lines[0], nullptr, false);
    ASSERT_TRUE(start.is_object()) << lines[0];
    EXPECT_EQ(start["result"], "started") << lines[0];
    EXPECT_TRUE(IsRecordId(start["id"])) << lines[0];
    EXPECT_EQ(start["image_sha256"],
              run.imageSha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.imageSha256))
        << lines[0];
    const std::vector<std::string> history{lines[1]};
    const nlohmann::json entry = nlohmann::json::parse(history[0], nullptr, false);
    ASSERT_TRUE(entry.is_object()) << history[0];
    EXPECT_EQ(entry["id"], start["id"]) << run.history;
    const char* outcome = !c.failedStep                    ? (c.verify ? "verified" : "unverified")
                          : *c.failedStep == "interrupted" ? "interrupted"
                          : *c.failedStep == "noisy-line"  ? "unverified"
                                                           : "failed";
    EXPECT_EQ(entry["result"], outcome) << history[0];
    EXPECT_EQ(entry["failed_step"], OrNull(c.failedStep)) << history[0];
    // Why it failed, as the user was told, and where.
    EXPECT_EQ(entry["failed_message"], c.failedStep ? result["message"] : nullptr) << history[0];
    EXPECT_EQ(entry["failed_block"], c.failedStep ? result["block"] : nullptr) << history[0];
    // The port the device answered on, also when the image was refused after
    // the start-up query found it; null only when no exchange reached it.
    EXPECT_EQ(entry["port"], deviceAnswers ? nlohmann::json("COM2") : nullptr) << history[0];
    EXPECT_EQ(entry["usb_serial"], deviceAnswers ? nlohmann::json("A50285BI") : nullptr)
        << history[0];
    EXPECT_EQ(entry["version_before"], result["version_before"]) << history[0];
    EXPECT_EQ(entry["version_after"], result["version"]) << history[0];
    EXPECT_EQ(entry["image_sha256"],
              run.imageSha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.imageSha256))
        << history[0];
    EXPECT_EQ(entry["retries"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachEnd, DownloadCommandTest,
    testing::Values(
        DownloadCase{"success",
                     ImageKind::valid,
                     {},
                     0,
                     {},
                     {},
                     4,
                     0,
                     "verified: the device now reports 1.03, the image's version"},
        DownloadCase{"notAnImage",
                     ImageKind::noMagic,
                     {},
                     1,
                     "not-an-image",
                     {},
                     {},
                     0,
                     "image.bin': its last four bytes are not \"ACFW\"; choose another file"},
        DownloadCase{"noDevice",
                     ImageKind::valid,
                     {"silent"},
                     1,
                     "no-beacon",
                     {},
                     {},
                     0,
                     "no device beacon: listened on COM1 for 120 ms, COM2 for 120 ms; check "
                     "that the device is connected and powered"},
        DownloadCase{"portHeld",
                     ImageKind::valid,
                     {"silent"},
                     1,
                     "no-beacon",
                     {},
                     {},
                     0,
                     "COM1 is in use by minicom (process 812); close that program",
                     PortSetup::heldThenDevice},
        DownloadCase{"noPortOpens",
                     ImageKind::valid,
                     {},
                     1,
                     "ports-unavailable",
                     {},
                     {},
                     0,
                     "no port could be opened: COM1: permission denied; the port belongs to "
                     "the group 'dialout': join it with 'sudo usermod -aG dialout $USER', then "
                     "log out and in again; COM2 is in use by another program",
                     PortSetup::noneOpen},
        DownloadCase{"noGreeting",
                     ImageKind::valid,
                     {"syn-missing,from=2"},
                     1,
                     "no-greeting",
                     {},
                     {},
                     0,
                     "did not echo the greeting"},
        DownloadCase{"updateRefused",
                     ImageKind::valid,
                     {"update-answer-wrong"},
                     1,
                     "update-refused",
                     {},
                     {},
                     0,
                     "did not accept the update request (it answered b1 55 80 instead of 4e 55 "
                     "80)"},
        DownloadCase{"updateUnanswered",
                     ImageKind::valid,
                     {"update-answer-missing"},
                     1,
                     "update-refused",
                     {},
                     {},
                     0,
                     "(it did not answer)"},
        DownloadCase{"notReady",
                     ImageKind::valid,
                     {"rdy-missing"},
                     1,
                     "not-ready",
                     {},
                     {},
                     0,
                     "did not say it was ready"},
        DownloadCase{"countNotEchoed",
                     ImageKind::valid,
                     {"count-echo-missing"},
                     1,
                     "count-refused",
                     {},
                     4,
                     0,
                     "5 count headers sent, 5 not echoed, 0 echoed wrong"},
        DownloadCase{"countEchoedWrong",
                     ImageKind::valid,
                     {"count-echo-wrong"},
                     1,
                     "count-refused",
                     {},
                     4,
                     0,
                     "5 count headers sent, 0 not echoed, 5 echoed wrong"},
        DownloadCase{"countRefusedAfterEcho",
                     ImageKind::valid,
                     {"after-count-nak"},
                     1,
                     "count-refused",
                     {},
                     4,
                     0,
                     "refused the block count after echoing it (it answered NAK)"},
        DownloadCase{"indexRefused",
                     ImageKind::valid,
                     {"index-ack-nak,block=3"},
                     1,
                     "index-refused",
                     3,
                     4,
                     5,
                     "refused the index of block 3 of 4 5 times; this looks like line noise: "
                     "check the cable"},
        DownloadCase{"indexUnacknowledged",
                     ImageKind::valid,
                     {"index-ack-dead,block=3"},
                     1,
                     "index-unacknowledged",
                     3,
                     4,
                     0,
                     "did not acknowledge the index of block 3 of 4 in time; the device stopped "
                     "answering: power the device off and on, then download again"},
        DownloadCase{"blockRefused",
                     ImageKind::valid,
                     {"block-ack-nak,block=2"},
                     1,
                     "block-refused",
                     2,
                     4,
                     5,
                     "refused block 2 of 4 5 times; this looks like line noise: check the "
                     "cable"},
        DownloadCase{"blockUnacknowledged",
                     ImageKind::valid,
                     {"block-ack-dead,block=4"},
                     1,
                     "block-unacknowledged",
                     4,
                     4,
                     0,
                     "did not acknowledge block 4 of 4 in time; the device stopped answering"},
        DownloadCase{"endRefused",
                     ImageKind::valid,
                     {"end-ack-nak,from=2"},
                     1,
                     "end-refused",
                     4,
                     4,
                     0,
                     "did not acknowledge \"END\" after all 4 blocks"},
        DownloadCase{"unplugged",
                     ImageKind::valid,
                     {},
                     1,
                     "port-lost",
                     3,
                     4,
                     0,
                     "the port COM2 vanished during the exchange (was the adapter unplugged?)",
                     PortSetup::unplugged},
        // Refusals that a resend mended: the line corrupts bytes, and a
        // corruption the XOR checksum or the unprotected index let through
        // would look the same, so the download is not verified.
        DownloadCase{"blockResent",
                     ImageKind::valid,
                     {"block-ack-nak,times=2,block=2"},
                     3,
                     "noisy-line",
                     {},
                     4,
                     2,
                     "the line corrupted 1 of 4 blocks (the device refused them and they were "
                     "sent again); an error the block checksum cannot catch may have gone through "
                     "as well, so the device may hold a damaged image: check the cable and "
                     "download again"},
        DownloadCase{"indexResentNotChecked",
                     ImageKind::valid,
                     {"index-ack-nak,times=1,block=4"},
                     3,
                     "noisy-line",
                     {},
                     4,
                     1,
                     "the line corrupted 1 of 4 blocks",
                     PortSetup::silentThenDevice,
                     false},
        DownloadCase{"versionMismatch",
                     ImageKind::otherVersion,
                     {},
                     3,
                     "version-mismatch",
                     {},
                     4,
                     0,
                     "after the download the device reports 1.03 instead of 1.04, the image's "
                     "version: it did not take the image as expected"},
        DownloadCase{"versionMismatchNotChecked",
                     ImageKind::otherVersion,
                     {},
                     0,
                     {},
                     {},
                     4,
                     0,
                     "unverified: the device now reports 1.03; --no-verify left out the check",
                     PortSetup::silentThenDevice,
                     false},
        DownloadCase{"noVersionAfter",
                     ImageKind::valid,
                     {"dat-missing,from=2"},
                     3,
                     "version-mismatch",
                     {},
                     4,
                     0,
                     "after the download the device reports no version instead of 1.03"}),
    [](const testing::TestParamInfo<DownloadCase>& param) { return param.param.name; });

// The device answers the download's "END", then is gone: nothing more comes
// from it, as when it is unplugged or restarts.
class VanishingAfterTheDownload : public SimPeer {
  public:
    explicit VanishingAfterTheDownload(SimPeer& device, int hostBytes)
        : m_device(device), m_hostBytes(hostBytes) {}

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override {
        m_device.OnHostLineSpeed(baud, now);
    }
    void OnHostByte(LineByte byte, SimMicros now) override {
        m_device.OnHostByte(byte, now);
        if (byte.baud == kLinkBaud) {
            --m_hostBytes;
        }
    }
    std::optional<SimMicros> NextByteTime(SimMicros now) override {
        return m_gone ? std::nullopt : m_device.NextByteTime(now);
    }
    LineByte TakeByte(SimMicros now) override {
        // The first byte after the download's last one is the ACK of its "END".
        m_gone = m_hostBytes <= 0;
        return m_device.TakeByte(now);
    }

  private:
    SimPeer& m_device;
    int m_hostBytes;
    bool m_gone = false;
};

TEST(DownloadCommand, ADeviceGoneAfterTheDownloadIsReportedAsGone) {
    ImageFolder folder;
    SimCommApi api;
    DeviceModel device;
    VanishingAfterTheDownload vanishing(device,
                                        kHostBytesBeforeBlocks + 4 * kHostBytesPerBlock + 3);
    api.AddPort("COM2", &vanishing);
    std::ostringstream out;
    std::ostringstream err;
    DownloadOptions options;
    options.image = folder.Write("image.bin", Image(4 * 256 - 6, 103, 0));
    EXPECT_EQ(RunDownloadCommand(api, options, out, err), 3) << err.str();
    EXPECT_EQ(device.ReceivedImage(), Image(4 * 256 - 6, 103, 0));
    EXPECT_EQ(Lines(err.str()).back(),
              "kelvane-cli: after the download the device was not found again: no port carried "
              "its beacon when its version was to be read (was it unplugged, or did it "
              "restart?); connect it, then run 'kelvane-cli version' to read the version it runs")
        << err.str();
}

struct TextRun {
    int status = -1;
    std::string err;
};

// `image` downloaded in text into the device on COM2, which runs 1.02.
TextRun DownloadInto(const Bytes& image, const std::vector<std::string>& faults = {}) {
    ImageFolder folder;
    SimCommApi api;
    DeviceModel device(DeviceWith(faults));
    api.AddPort("COM2", &device);
    std::ostringstream out;
    std::ostringstream err;
    DownloadOptions options;
    options.image = folder.Write("image.bin", image);
    TextRun run;
    run.status = RunDownloadCommand(api, options, out, err);
    run.err = err.str();
    return run;
}

TEST(DownloadCommand, WarnsAfterTheResultWhenTheCountsEchoCameBackWrong) {
    const TextRun run = DownloadInto(Image(4 * 256 - 6, 103, 0), {"count-echo-wrong,times=2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.err).back(),
              "kelvane-cli: warning: the line corrupted the block count's echo 2 times; on a "
              "line this noisy the block checksum and the unprotected block indices can let an "
              "error through: check the cable and download again");
}

// The download sends the image as it was when it started, and records the
// digest of exactly those bytes, whatever another program does to the file.
TEST(DownloadCommand, SendsAndRecordsTheImageAsItWasWhenTheFileChangesMidway) {
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    const Bytes other = Image(4 * 256 - 6, 104, 0);
    struct Change {
        const char* name;
        std::function<void(const ImageFolder&)> apply;
    };
    const std::vector<Change> changes{
        {"rewritten", [&other](const ImageFolder& folder) { folder.Write("image.bin", other); }},
        {"shortened",
         [](const ImageFolder& folder) {
             std::filesystem::resize_file(folder.Path("image.bin"), 3 * 256);
         }},
        {"removed",
         [](const ImageFolder& folder) { std::filesystem::remove(folder.Path("image.bin")); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ImageFolder folder;
        const std::string path = folder.Write("image.bin", valid);
        SimCommApi api;
        DeviceModel device;
        constexpr int kDuringBlock3 = kHostBytesBeforeBlocks + 2 * kHostBytesPerBlock + 100;
        PeerWithAnEvent changing(device, kDuringBlock3, [&] { change.apply(folder); });
        api.AddPort("COM2", &changing);
        std::ostringstream out;
        std::ostringstream err;
        DownloadOptions options;
        options.image = path;
        options.style = DownloadView::Style::json;
        options.history = folder.Path("history.jsonl");
        EXPECT_EQ(RunDownloadCommand(api, options, out, err), 0) << out.str() << err.str();
        EXPECT_EQ(device.ReceivedImage(), valid);
        const std::string sent = Sha256Hex(valid.data(), valid.size());
        EXPECT_EQ(nlohmann::json::parse(Lines(out.str()).back())["image_sha256"], sent);
        const std::vector<std::string> history = Lines(FileText(options.history));
        ASSERT_EQ(history.size(), 2u);
        const nlohmann::json entry = nlohmann::json::parse(history[1]);
        EXPECT_EQ(nlohmann::json::parse(history[0])["image_sha256"], sent);
        EXPECT_EQ(entry["image_sha256"], sent);
        EXPECT_EQ(entry["image"], std::filesystem::absolute(path).string());
        EXPECT_EQ(Lines(err.str()).back(),
                  "kelvane-cli: warning: '" + path +
                      "' changed during the download: what was sent, and what the history "
                      "records, is the file as it was when the download started (SHA-256 " +
                      sent.substr(0, 16) + "...)");
        EXPECT_EQ(api.OpenHandles(), 0);
    }
}

// What a download cannot send is refused before the device is woken, from a
// look at the file's name and size where that tells: one line that names the
// file, what is wrong and what to do, exit 1, the same in the JSON result,
// and a record with no port and no digest.
TEST(DownloadCommand, RefusesAtTheDoorWhatItCannotSend) {
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    struct Door {
        const char* name;
        std::function<std::string(const ImageFolder&)> make;
        std::string privateCopySha256;
        const char* failedStep;
        std::string says;  // after "'<path>'"
    };
    const std::vector<Door> doors{
        {"missing", [](const ImageFolder& folder) { return folder.Path("missing.bin"); }, "",
         "image-unreadable", ": there is no such file; check the path"},
        {"folder",
         [](const ImageFolder& folder) {
             std::filesystem::create_directory(folder.Path("folder.bin"));
             return folder.Path("folder.bin");
         },
         "", "image-unreadable", ": it is not a regular file; name the image file itself"},
        {"device",
         [](const ImageFolder&) {
#ifdef _WIN32
             return std::string("NUL");
#else
             return std::string("/dev/null");
#endif
         },
         "", "image-unreadable", ": it is not a regular file; name the image file itself"},
        // The dialog's choice would take it; a download cannot count its blocks.
        {"tooManyBlocks",
         [](const ImageFolder& folder) {
             return folder.WriteSparse("image.bin", 0x10000 * 256, {103, 0, 'A', 'C', 'F', 'W'});
         },
         "", "not-an-image",
         ": it has 65536 blocks of 256 bytes, and a download carries at most 65535 (an image "
         "must be shorter than 16 MiB); choose another file"},
        // Longer than the dialog's 32-bit length can say.
        {"fourGiB",
         [](const ImageFolder& folder) {
             return folder.WriteSparse("image.bin", 0x100000000 + 256,
                                       {103, 0, 'A', 'C', 'F', 'W'});
         },
         "", "not-an-image", ": it has 16777217 blocks of 256 bytes"},
        {"anotherPrivateCopy",
         [&valid](const ImageFolder& folder) { return folder.Write("image.bin", valid); },
         std::string(64, '0'), "not-an-image",
         " has the SHA-256 " + Sha256Hex(valid.data(), valid.size()) + ", not " +
             std::string(64, '0') +
             ": it is another file than the one expected; name the right file, or the right "
             "--private-copy"},
    };
    for (const Door& door : doors) {
        for (const DownloadView::Style style :
             {DownloadView::Style::lines, DownloadView::Style::json}) {
            SCOPED_TRACE(door.name);
            ImageFolder folder;
            SimCommApi api;
            DeviceModel device;
            api.AddPort("COM2", &device);
            std::ostringstream out;
            std::ostringstream err;
            DownloadOptions options;
            options.image = door.make(folder);
            options.privateCopySha256 = door.privateCopySha256;
            options.style = style;
            options.history = folder.Path("history.jsonl");
            EXPECT_EQ(RunDownloadCommand(api, options, out, err), 1) << out.str() << err.str();
            const std::vector<std::string> said = Lines(err.str());
            ASSERT_EQ(said.size(), 1u) << err.str();
            EXPECT_NE(said[0].find("'" + options.image + "'" + door.says), std::string::npos)
                << said[0];
            EXPECT_TRUE(device.ReceivedImage().empty());
            EXPECT_EQ(api.OpenHandles(), 0);
            if (style == DownloadView::Style::lines) {
                EXPECT_EQ(out.str(), "");
            } else {
                ASSERT_EQ(Lines(out.str()).size(), 1u) << out.str();
                const nlohmann::json result = nlohmann::json::parse(out.str());
                EXPECT_EQ(result["failed_step"], door.failedStep);
                EXPECT_EQ(result["version_before"], nullptr) << "no device was woken";
                EXPECT_EQ(said[0], "kelvane-cli: " + result["message"].get<std::string>());
            }
            const nlohmann::json entry = nlohmann::json::parse(FileText(options.history));
            EXPECT_EQ(entry["result"], "failed");
            EXPECT_EQ(entry["failed_step"], door.failedStep);
            EXPECT_EQ(entry["port"], nullptr);
            EXPECT_EQ(entry["image_sha256"], nullptr);
        }
    }
}

// A station's unit is handed the station's copy: sent as it stands once its
// digest, in whichever case, is the one given.
TEST(DownloadCommand, SendsAPrivateCopyAsItStands) {
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    std::string digest = Sha256Hex(valid.data(), valid.size());
    ImageFolder folder;
    SimCommApi api;
    DeviceModel device;
    api.AddPort("COM2", &device);
    std::ostringstream out;
    std::ostringstream err;
    DownloadOptions options;
    options.image = folder.Write("image.bin", valid);
    std::transform(digest.begin(), digest.end(), std::back_inserter(options.privateCopySha256),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    options.style = DownloadView::Style::json;
    EXPECT_EQ(RunDownloadCommand(api, options, out, err), 0) << out.str() << err.str();
    EXPECT_EQ(device.ReceivedImage(), valid);
    EXPECT_EQ(nlohmann::json::parse(Lines(out.str()).back())["image_sha256"], digest);
}

// The dialog opens the file the download sends once the start-up query has
// found the device. When that file has gone by then, the fault is the
// download's own copy, or the copy the station handed it, never the user's
// file, which was read whole: the message says which file and what to do.
TEST(DownloadCommand, AFileToSendThatWillNotOpenIsNamedWithWhatToDo) {
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    const std::string digest = Sha256Hex(valid.data(), valid.size());
    struct Case {
        const char* name;
        bool handedACopy;  // as a station hands its unit the station's copy
        std::string says;  // after "kelvane-cli: "
    };
    const Case cases[] = {
        {"the download's copy", false,
         "cannot open the copy of '<image>' that this download "
         "made to send, '"},
        {"the station's copy", true,
         "cannot open '<image>': there is no such file; check the path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFolder folder;
        const std::string temp = folder.Path("temp");
        std::filesystem::create_directory(temp);
        const ScopedEnvironment tmpdir("TMPDIR", temp);
        const ScopedEnvironment tmp("TMP", temp);
        const std::string image = folder.Write("image.bin", valid);
        // Whatever the download sends goes while the device answers the start-up query.
        const auto removeWhatIsSent = [&] {
            if (c.handedACopy) {
                std::filesystem::remove(image);
                return;
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(temp)) {
                if (entry.is_regular_file()) {
                    std::filesystem::remove(entry.path());
                }
            }
        };
        SimCommApi api;
        DeviceModel device;
        PeerWithAnEvent removing(device, 1, removeWhatIsSent);
        api.AddPort("COM2", &removing);
        std::ostringstream out;
        std::ostringstream err;
        DownloadOptions options;
        options.image = image;
        options.privateCopySha256 = c.handedACopy ? digest : "";
        options.history = folder.Path("history.jsonl");
        EXPECT_EQ(RunDownloadCommand(api, options, out, err), 1) << out.str() << err.str();
        std::string says = c.says;
        says.replace(says.find("<image>"), 7, image);
        const std::string said = Lines(err.str()).back();
        EXPECT_EQ(said.rfind("kelvane-cli: " + says, 0), 0u) << said;
        EXPECT_EQ(said.find("no other program"), std::string::npos) << said;
        if (!c.handedACopy) {
            EXPECT_NE(said.find("': there is no such file; the image itself was read whole, so "
                                "try again"),
                      std::string::npos)
                << said;
        }
        EXPECT_TRUE(device.ReceivedImage().empty());
    }
}

// The start line is the check that the history takes lines: when it cannot
// be appended, the download stops with one line that says what to do, before
// any port is opened, so the device never hears a byte.
TEST(DownloadCommand, AHistoryThatTakesNoLineIsRefusedBeforeAnyPortIsOpened) {
    ImageFolder folder;
    const std::string image = folder.Write("image.bin", Image(4 * 256 - 6, 103, 0));
    const std::string plainFile = folder.Write("plain-file", {1});
    std::filesystem::create_directories(folder.Path("a-folder"));
    struct Case {
        const char* name;
        std::string history;
    };
    const Case cases[] = {
        {"a full disk", "/dev/full"},
        {"a folder", folder.Path("a-folder")},
        {"under a file", plainFile + "/history.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCommApi api;
        DeviceModel device;
        api.AddPort("COM2", &device);
        std::ostringstream out;
        std::ostringstream err;
        DownloadOptions options;
        options.image = image;
        options.style = DownloadView::Style::json;
        options.history = c.history;
        EXPECT_EQ(RunDownloadCommand(api, options, out, err), 1);
        EXPECT_TRUE(api.Calls().empty()) << api.Calls().size() << " platform calls";
        EXPECT_TRUE(device.ReceivedImage().empty());
        const std::vector<std::string> said = Lines(err.str());
        ASSERT_EQ(said.size(), 1u) << err.str();
        EXPECT_EQ(
            said[0].rfind(
                "kelvane-cli: cannot add this download to the history '" + c.history + "': ", 0),
            0u)
            << said[0];
        EXPECT_NE(said[0].find("--history ''"), std::string::npos) << said[0];
        EXPECT_EQ(out.str(), "");
    }
}

// A history that stops taking lines during the download (here the file is
// replaced by a folder) loses the end line: the result says so, and a
// download that would have ended 0 ends 5. Without a history, "recorded" is null.
TEST(DownloadCommand, AnEndTheHistoryCouldNotTakeIsInTheResultAndTheStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        bool history;
        bool lost;
        int status;
        nlohmann::json recorded;
    };
    const Case cases[] = {
        {"a success", {}, true, true, 5, false},
        {"a failure keeps its status", {"end-ack-nak,from=2"}, true, true, 1, false},
        {"recorded", {}, true, false, 0, true},
        {"no history", {}, false, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFolder folder;
        const std::string history = folder.Path("history.jsonl");
        SimCommApi api;
        DeviceModel device(DeviceWith(c.faults));
        constexpr int kDuringBlock3 = kHostBytesBeforeBlocks + 2 * kHostBytesPerBlock + 100;
        PeerWithAnEvent replacing(device, kDuringBlock3, [&] {
            if (c.lost) {
                std::filesystem::remove(history);
                std::filesystem::create_directory(history);
            }
        });
        api.AddPort("COM2", &replacing);
        std::ostringstream out;
        std::ostringstream err;
        DownloadOptions options;
        options.image = folder.Write("image.bin", Image(4 * 256 - 6, 103, 0));
        options.style = DownloadView::Style::json;
        options.history = c.history ? history : "";
        EXPECT_EQ(RunDownloadCommand(api, options, out, err), c.status) << out.str() << err.str();
        const nlohmann::json result = nlohmann::json::parse(Lines(out.str()).back());
        EXPECT_EQ(result["recorded"], c.recorded) << out.str();
        const bool warned =
            result["warning"].is_string() &&
            result["warning"].get<std::string>().find("the history '" + history +
                                                      "' could not take") != std::string::npos;
        EXPECT_EQ(warned, c.lost) << result["warning"];
        EXPECT_EQ(err.str().find("kelvane-cli: warning: the history '") != std::string::npos,
                  c.lost)
            << err.str();
    }
}

// The device runs 1.02: an older image is downloaded, with a note before it
// starts. (The device's 1.02 after a download of 1.02 cannot confirm it.)
TEST(DownloadCommand, NotesADowngradeBeforeItStarts) {
    const std::vector<std::tuple<std::uint8_t, std::string, int>> cases{
        {101, "kelvane-cli: note: this downgrades the device from 1.02 to 1.01", 0},
        {102, "", kUnconfirmedExit},
        {103, "", 0},
    };
    for (const auto& [version, note, status] : cases) {
        SCOPED_TRACE(version);
        const TextRun run = DownloadInto(Image(4 * 256 - 6, version, 0));
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_EQ(run.err.find("downgrades") != std::string::npos, !note.empty()) << run.err;
        if (!note.empty()) {
            EXPECT_NE(run.err.find(note + "\n"), std::string::npos) << run.err;
        }
    }
}

// Its trailer is never sent, so the device cannot report the image's version:
// the advice is to rebuild the image, not to download it again.
TEST(DownloadCommand, AnnouncesPayloadItWillNotSendBeforeItStartsAndBlamesItAfter) {
    // 3 whole blocks and 100 payload bytes after them, then the trailer.
    const TextRun run = DownloadInto(Image(3 * 256 + 100, 103, 0));
    EXPECT_EQ(run.status, 3);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("kelvane-cli: warning: the last 100 payload bytes of '", 0), 0u)
        << run.err;
    EXPECT_NE(lines.back().find("the image does not end on a whole block, so its last 100 payload "
                                "bytes and its trailer are never sent, and downloading it again "
                                "cannot help; rebuild the image to a whole number of 256-byte "
                                "blocks"),
              std::string::npos)
        << run.err;
}

struct RetryCase {
    const char* name;
    std::vector<std::string> faults;
    int retries;
    int status;
    int attempts;                               // downloads begun
    std::string failedStep = "update-refused";  // of each attempt that is repeated
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadRetryTest : public testing::TestWithParam<RetryCase> {};

TEST_P(DownloadRetryTest, PressesStartAgainAfterAFailedDownloadAsOftenAsAllowed) {
    const RetryCase& c = GetParam();
    ImageFolder folder;
    const Bytes valid = Image(4 * 256 - 6, 103, 0);
    SimCommApi api;
    DeviceModel device(DeviceWith(c.faults));
    api.AddPort("COM2", &device);
    std::ostringstream out;
    std::ostringstream err;
    DownloadOptions options;
    options.image = folder.Write("image.bin", valid);
    options.style = DownloadView::Style::json;
    options.retries = c.retries;
    options.history = folder.Path("history.jsonl");
    EXPECT_EQ(RunDownloadCommand(api, options, out, err), c.status) << out.str() << err.str();
    const nlohmann::json result = nlohmann::json::parse(Lines(out.str()).back());
    EXPECT_EQ(result["attempts"], c.attempts) << out.str();
    // One record (a start and an end) for the whole download, however many attempts it took.
    const std::vector<std::string> history = Lines(FileText(options.history));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(history[1])["retries"], c.attempts - 1);
    int reported = 0;
    for (const std::string& line : Lines(out.str())) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "attempt_failed") {
            ++reported;
            EXPECT_EQ(event["attempt"], reported);
            EXPECT_EQ(event["failed_step"], c.failedStep) << line;
        }
    }
    // The last attempt's end is the result itself.
    EXPECT_EQ(reported, c.attempts - 1);
    EXPECT_EQ(api.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachCount, DownloadRetryTest,
    testing::Values(
        // One corrupted answer in the link-up no longer fails a production run.
        RetryCase{"oneFailureMended", {"update-answer-wrong,times=1"}, 1, 0, 2},
        RetryCase{"noRetriesByDefault", {"update-answer-wrong,times=1"}, 0, 1, 1},
        RetryCase{"retriesRunOut", {"update-answer-wrong"}, 2, 1, 3},
        RetryCase{"successNeedsNone", {}, 3, 0, 1},
        // A download the device refused a block in is repeated; the clean one is verified.
        RetryCase{"noisyLineMended", {"block-ack-nak,times=1,block=3"}, 1, 0, 2, "noisy-line"},
        RetryCase{"noisyLineNotRepeatedWithoutRetries",
                  {"block-ack-nak,times=1,block=3"},
                  0,
                  3,
                  1,
                  "noisy-line"}),
    [](const testing::TestParamInfo<RetryCase>& param) { return param.param.name; });

}  // namespace
