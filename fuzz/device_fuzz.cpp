// The host against a device that answers anything, in virtual time: the fuzz
// input is the device (see FuzzedDevice). Each run drives one real job through
// the real dialog on the scripted window system over the simulated serial
// backend: the version query the dialog runs as it opens, a download of a
// two-block image (with the queries around it), probe's link-up, or
// `kelvane-cli download --json` of that image (no retries, no history), which
// works the same dialog. Beyond no crash and no sanitizer report, every run
// must keep these promises:
//   - every job ends, within the virtual time its time-outs and retry limits
//     allow, and no wait outlasts its time-out plus one read (CheckHostLine);
//   - everything the host writes is the message the exchange calls for;
//   - "Success Download!" exactly when the device acknowledged "END", and the
//     failure account names the step and block the line shows;
//   - the port and the image file are closed at the end;
//   - the command's verdict is the one the line allows: never "verified" or
//     exit 0 after a refused block index or block, or a block count never
//     agreed; "verified" and exit 0 only after the device acknowledged "END"
//     and then reported the image's version, which it did not run before.
//
// Input: the job (byte 0: 0 version, 1 download, 2 probe, 3 the command), the device's one
// fault (answer, kind, times, delay in 4 ms; an answer past the last is no
// fault), then FuzzedDevice's instructions, one a read.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/download_command.h"
#include "cli/commands/probe_command.h"
#include "cli/reports/exchange_account.h"
#include "firmware/version.h"
#include "framework/afx_runtime.h"
#include "framework/scripted/scripted_window_system.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzzed_device.h"
#include "fuzz/host_line_check.h"
#include "link/serial_link.h"
#include "protocol/exchange_recorder.h"
#include "protocol/tokens.h"
#include "res/resource.h"
#include "sim/sim_comm_api.h"
#include "ui/dialog.h"

namespace {

const std::string kDevicePort = "COM1";
constexpr std::uint32_t kImageBlocks = 2;
constexpr std::uint16_t kImageVersion = 103;  // 1.03, in the image's trailer
constexpr int kAnswers = static_cast<int>(Answer::EndAck) + 1;
constexpr int kFaultKinds = static_cast<int>(FaultKind::Stray) + 1;

enum class Job : std::uint8_t { version, download, probe, command };
constexpr int kJobs = static_cast<int>(Job::command) + 1;

// Two whole blocks, the last ending in version 1.03 and "ACFW", in a scratch
// file removed when the process ends.
class ImageFile {
  public:
    ImageFile() : path(ScratchFilePath("kv-device-fuzz", ".bin")) {
        for (std::uint32_t i = 0; i < kImageBlocks * 256 - 6; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        }
        bytes.insert(bytes.end(), {kImageVersion & 0xFF, kImageVersion >> 8, 'A', 'C', 'F', 'W'});
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile() { std::filesystem::remove(path); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    const std::string path;
    std::vector<std::uint8_t> bytes;
};

const ImageFile& Image() {
    static const ImageFile image;
    return image;
}

// --- the bounds: what the time-outs and retry limits allow ----------------------

// A write of n bytes ends within 10 ms a byte and 50 ms.
constexpr SimMicros WriteBound(std::uint32_t count) {
    return (10 * SimMicros{count} + 50) * kMs;
}

// The tokens and other single-byte messages: one write a byte.
constexpr SimMicros ByteWrites(std::uint32_t count) {
    return count * WriteBound(1);
}

// One port, tried as the remembered port and again in the scan: two waits,
// then the three WAKE bytes.
SimMicros WalkBound() {
    return 2 * WaitBound(kAnswerWaitMs, 1) + ByteWrites(3);
}

SimMicros LinkUpBound() {
    return WalkBound() + ByteWrites(3) + WaitBound(kAnswerWaitMs, 3);
}

// Two attempts of: link-up, "VFW", "DAT", ACK, the version, its echo, ACK, "END", ACK.
SimMicros VersionJobBound() {
    const SimMicros attempt = LinkUpBound() + ByteWrites(3) + WaitBound(kAnswerWaitMs, 3) +
                              ByteWrites(1) + WaitBound(kAnswerWaitMs, 2) + WriteBound(2) +
                              WaitBound(kAnswerWaitMs, 1) + ByteWrites(3) +
                              WaitBound(kAnswerWaitMs, 1);
    return 2 * attempt;
}

// Link-up; "UFW", its answer, ACK or NAK; "RDY"; five count headers, each
// answered with ACK or NAK; the device's byte; each block's index and the
// block five times at most, with their waits; "END" and its ACK.
SimMicros DownloadBound() {
    const SimMicros header = ByteWrites(4) + WaitBound(kAnswerWaitMs, 4) + ByteWrites(1);
    const SimMicros index = ByteWrites(2) + WaitBound(kAnswerWaitMs, 1);
    const SimMicros block = WriteBound(256) + ByteWrites(1) + WaitBound(kBlockAckWaitMs, 1);
    return LinkUpBound() + ByteWrites(3) + WaitBound(kAnswerWaitMs, 3) + ByteWrites(1) +
           WaitBound(kAnswerWaitMs, 4) + 5 * header + WaitBound(kAnswerWaitMs, 1) +
           kImageBlocks * 5 * (index + block) + ByteWrites(3) + WaitBound(kAnswerWaitMs, 1);
}

// --- the run -----------------------------------------------------------------------

DeviceOptions DeviceFrom(FuzzInput& input) {
    DeviceOptions options;
    options.logWire = false;
    const int answer = input.Byte();
    const int kind = input.Byte();
    const int times = input.Byte();
    const int ms = input.Byte();
    if (answer < kAnswers) {
        Fault fault;
        fault.answer = static_cast<Answer>(answer);
        fault.kind = static_cast<FaultKind>(kind % kFaultKinds);
        fault.times = static_cast<std::uint32_t>(times % 4);
        fault.ms = static_cast<std::uint32_t>(ms) * 4;
        options.faults.push_back(fault);
    }
    return options;
}

// Whether this process holds the image file open.
bool ImageFileOpen() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return false;
    }
    bool open = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        open = open || (length > 0 && Image().path == target);
    }
    ::closedir(fds);
    return open;
}

std::string DescribeLine(const HostLineVerdict& verdict) {
    std::ostringstream text;
    for (const LineExchange& exchange : verdict.exchanges) {
        text << "exchange: job " << static_cast<int>(exchange.job) << " attempt "
             << exchange.attempt << ", command " << static_cast<int>(exchange.command)
             << ", end acknowledged " << exchange.endAcknowledged << ", step '"
             << exchange.failedStep << "', block "
             << (exchange.block ? std::to_string(*exchange.block) : "none") << ", refusals "
             << exchange.refusals << ", count agreed " << exchange.countAgreed << ", version "
             << (exchange.version ? std::to_string(*exchange.version) : "none") << '\n';
    }
    return text.str();
}

std::string Describe(const HostLineVerdict& verdict, const ScriptedWindowSystem& ui) {
    return DescribeLine(verdict) + ui.Log();
}

void CheckDownloadReported(const HostLineVerdict& verdict, const ExchangeRecorder& recorder,
                           const ScriptedWindowSystem& ui) {
    const std::vector<LineExchange>& exchanges = verdict.exchanges;
    const auto found = std::find_if(exchanges.begin(), exchanges.end(), [](const LineExchange& e) {
        return e.job == LineExchange::Job::download;
    });
    Require(found != exchanges.end(), "the download walked for the device",
            [&] { return Describe(verdict, ui); });
    const auto download = static_cast<std::size_t>(found - exchanges.begin());
    const LineExchange& line = exchanges[download];
    const std::vector<std::string> messages = ui.Messages();
    Require(messages.size() == 1, "the download reports once",
            [&] { return Describe(verdict, ui); });
    Require((messages[0] == "Success Download!") == line.endAcknowledged,
            "\"Success Download!\" exactly when the device acknowledged END",
            [&] { return Describe(verdict, ui); });
    if (line.endAcknowledged) {
        return;
    }
    const std::vector<ExchangeRecord> records = recorder.Records();
    Require(records.size() == exchanges.size(), "one record a walk",
            [&] { return Describe(verdict, ui); });
    const ExchangeReport report = AccountOfFailure(records[download], "", false);
    const std::string step =
        report.failedStep ? std::string(FailedStepName(*report.failedStep)) : std::string("none");
    Require(step == line.failedStep && report.block == line.block,
            "the failure account names the step and block the line shows", [&] {
                return "account: " + step + ", block " +
                       (report.block ? std::to_string(*report.block) : "none") + "\n" +
                       Describe(verdict, ui);
            });
}

// The version a query's attempts leave shown: the first attempt whose "END"
// the device acknowledged gives it, as the host echoed it; none, or an
// invalid one, shows "-.--".
std::string ShownVersion(std::span<const LineExchange> attempts) {
    for (const LineExchange& attempt : attempts) {
        if (attempt.endAcknowledged) {
            return attempt.version && IsValidVersion(*attempt.version)
                       ? VersionText(*attempt.version)
                       : std::string(kNoVersionText);
        }
    }
    return kNoVersionText;
}

void CheckVersionShown(const HostLineVerdict& verdict, const ScriptedWindowSystem& ui) {
    const std::string shown = ShownVersion(verdict.exchanges);
    Require(ui.Text(IDC_DEVICE_VERSION) == shown, "the dialog shows the version the device gave",
            [&] {
                return "shown '" + ui.Text(IDC_DEVICE_VERSION) + "', the line gives '" + shown +
                       "'\n" + Describe(verdict, ui);
            });
}

void CheckProbeReported(const HostLineVerdict& verdict, const std::string& json) {
    Require(!verdict.exchanges.empty(), "probe walked for the device");
    const LineExchange& line = verdict.exchanges.front();
    const auto result = nlohmann::json::parse(json.substr(json.rfind('{')), nullptr, false);
    Require(!result.is_discarded(), "probe's result is JSON", json);
    const bool linked = line.failedStep.empty();
    Require(result["ok"] == linked, "probe says ok exactly when the device was linked", json);
    Require(linked || result["failed_step"] == line.failedStep,
            "probe names the step the line shows",
            [&] { return json + "\nline: " + line.failedStep; });
}

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

CommandRun RunCommand(CommApi& device) {
    DownloadOptions options;
    options.image = Image().path;
    options.style = DownloadView::Style::json;
    options.retries = 0;  // one download: the line replay follows one
    std::ostringstream out;
    std::ostringstream err;
    CommandRun run;
    run.status = RunDownloadCommand(device, options, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The result word and exit status the line allows the command, from how the
// download ended on it and the versions the queries around it read.
struct Verdict {
    std::string result;
    int status = 0;
};

Verdict VerdictOfLine(const HostLineVerdict& verdict, std::size_t download) {
    const std::span<const LineExchange> exchanges(verdict.exchanges);
    const LineExchange& line = exchanges[download];
    const std::string image = VersionText(kImageVersion);
    if (!line.endAcknowledged) {
        return {"failed", 1};
    }
    // A refused index or block, or a count never agreed: what the device took
    // cannot be trusted, whatever version it then reports.
    if (line.refusals > 0 || !line.countAgreed) {
        return {"unverified", kVersionMismatchExit};
    }
    if (ShownVersion(exchanges.subspan(download + 1)) != image) {
        return {"failed", kVersionMismatchExit};
    }
    // The device ran the image's version before: its version cannot tell.
    if (ShownVersion(exchanges.first(download)) == image) {
        return {"unconfirmed", kUnconfirmedExit};
    }
    return {"verified", 0};
}

void CheckCommandVerdict(const HostLineVerdict& verdict, const CommandRun& run) {
    const auto detail = [&] {
        return "exit " + std::to_string(run.status) + "\nout:\n" + run.out + "err:\n" + run.err +
               DescribeLine(verdict);
    };
    Require(IsTerminalText(run.err), "the command's standard error is printable", detail);
    nlohmann::json result;
    for (const std::string& text : SplitText(run.out, '\n')) {
        result = nlohmann::json::parse(text, nullptr, false);
        Require(result.is_object(), "every line of the command's output is a JSON object", detail);
    }
    Require(result.value("event", "") == "result", "the command's last line is its result", detail);

    const std::vector<LineExchange>& exchanges = verdict.exchanges;
    const auto found = std::find_if(exchanges.begin(), exchanges.end(), [](const LineExchange& e) {
        return e.job == LineExchange::Job::download;
    });
    Require(found != exchanges.end(), "the command's download walked for the device", detail);
    const auto download = static_cast<std::size_t>(found - exchanges.begin());
    const Verdict want = VerdictOfLine(verdict, download);
    Require(result["result"] == want.result && run.status == want.status,
            "the command's verdict is the one the line allows", [&] {
                return "the line allows " + want.result + ", exit " + std::to_string(want.status) +
                       "\n" + detail();
            });
    // "verified" is null where no version was read after a download to check.
    Require(result["ok"] == (run.status == 0) &&
                result["verified"].is_boolean() == found->endAcknowledged &&
                (result["verified"] == true) == (want.result == "verified"),
            "the result's \"ok\" and \"verified\" agree with its word", detail);
    if (!found->endAcknowledged) {
        Require(result["failed_step"] == found->failedStep,
                "the command names the step the line shows", detail);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const Job job = static_cast<Job>(input.Byte() % kJobs);
    FuzzedDevice device(DeviceFrom(input), input);

    SimCommApi line;
    line.AddPort(kDevicePort, &device);
    ReadAnnouncer announcer(line, device);
    ExchangeRecorder recorder(announcer);

    ScriptedWindowSystem ui;
    SimMicros bound = 0;
    std::string probeOutput;
    CommandRun command;
    if (job == Job::command) {
        command = RunCommand(announcer);
        bound = 2 * VersionJobBound() + DownloadBound();
    } else if (job == Job::probe) {
        std::ostringstream out;
        std::ostringstream err;
        RunProbeCommand(recorder, ReportFormat::json, false, out, err);
        probeOutput = out.str();
        bound = LinkUpBound();
    } else {
        WindowSystemScope scope(ui);
        CSerialLink::UseDefaultPlatform(&recorder);
        if (job == Job::download) {
            const std::string path = Image().path;
            ui.Then([path](HeadlessWindowSystem& user) {
                user.Replace(IDC_FILE_PATH, path);
                user.Press(IDC_START);
            });
        }
        CUpdaterDlg dialog;
        dialog.DoModal();
        CSerialLink::UseDefaultPlatform(nullptr);
        bound = job == Job::download ? 2 * VersionJobBound() + DownloadBound() : VersionJobBound();
    }

    const HostRun run = job == Job::probe     ? HostRun::linkUp
                        : job == Job::version ? HostRun::version
                                              : HostRun::download;
    const HostLineVerdict verdict = CheckHostLine(line.Calls(), kDevicePort, Image().bytes, run);
    Require(verdict.fault.empty(), "the host keeps to the protocol",
            [&] { return verdict.fault + "\n" + Describe(verdict, ui); });
    Require(line.Now() <= bound, "the job ends within its time-outs", [&] {
        return std::to_string(line.Now() / kMs) + " ms of " + std::to_string(bound / kMs) +
               " ms\n" + Describe(verdict, ui);
    });
    Require(line.OpenHandles() == 0, "the port is closed at the end");
    Require(!ImageFileOpen(), "the image file is closed at the end");
    if (job == Job::command) {
        CheckCommandVerdict(verdict, command);
    } else if (job == Job::download) {
        CheckDownloadReported(verdict, recorder, ui);
    } else if (job == Job::version) {
        Require(ui.Messages().empty(), "the version query shows no message");
        CheckVersionShown(verdict, ui);
    } else {
        CheckProbeReported(verdict, probeOutput);
    }
    return 0;
}
