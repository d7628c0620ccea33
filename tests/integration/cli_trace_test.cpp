// kelvane-cli --trace: probe --json with a trace against the emulator on a
// pseudo-terminal, and the trace file that must never be the image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "emulator_process.h"
#include "tests/integration/cli_run.h"
#include "tests/integration/trace_file.h"
#include "tests/support/lines.h"

namespace {

// Both passes use the same emulator and trace path and expect the same bytes, so where the global
// options stand must make no difference.
TEST(CliTrace, ProbeJsonWithATraceOfWakesAt4800AndTheGreetingAt115200) {
    EmulatorProcess device({});
    ASSERT_FALSE(device.Port().empty()) << device.Problem();
    TraceFile trace;
    // Global options before the command, and after it.
    for (const std::string& args :
         {"--port " + device.Port() + " --trace " + trace.Path() + " probe --json",
          "probe --json --trace " + trace.Path() + " --port " + device.Port()}) {
        SCOPED_TRACE(args);
        // Standard output alone is taken because the whole of run.out is parsed as JSON below.
        const CliRun run = RunCli(args, CliOutput::stdoutOnly);
        ASSERT_EQ(run.status, 0) << run.out << trace.Text();
        // With exceptions turned off, text that is not JSON gives a discarded value, so the
        // is_object check fails and shows the output instead of the test ending in an exception.
        const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << run.out;
        EXPECT_EQ(report["ok"], true);
        EXPECT_EQ(report["port"], device.Port());
        EXPECT_EQ(report["failed_step"], nullptr);

        // Starts false, so the check below passes only if BytesOnPort sets it.
        bool timesInOrder = false;
        const TracedBytes bytes = BytesOnPort(trace.Text(), device.Port(), &timesInOrder);
        EXPECT_TRUE(timesInOrder) << trace.Text();
        // Keys are a speed and a direction, "->" being towards the device: at 4800 the device
        // sends FD and gets three FE, and at 115200 53 59 4E ("SYN") goes out and the same comes
        // back.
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
    // rfind from position 0 can match at the start only, so the message must open the output,
    // while the usage may follow it.
    EXPECT_EQ(run.out.rfind("kelvane-cli: cannot write the trace file "
                            "'/nonexistent-folder/trace.txt': No such file or directory",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("usage: kelvane-cli"), std::string::npos) << run.out;
}

// A folder of the test's own with an image in it, and other names for it.
class ImageWithOtherNames {
  public:
    // The image has to be on disk before the hard link can be made; the temporary stream closes it
    // at the end of its statement.
    ImageWithOtherNames()
        : m_dir(std::filesystem::path(testing::TempDir()) /
                ("kelvane-trace-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(m_dir / "sub");
        std::ofstream(Image(), std::ios::binary) << kBytes;
        std::filesystem::create_hard_link(Image(), Path("hard.bin"));
        std::filesystem::create_symlink(Image(), Path("sub/soft.bin"));
    }
    ~ImageWithOtherNames() {
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ImageWithOtherNames(const ImageWithOtherNames&) = delete;
    ImageWithOtherNames& operator=(const ImageWithOtherNames&) = delete;

    // Joining does not normalise, so "sub/../fw.bin" reaches the program spelled that way.
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    std::string Image() const { return Path("fw.bin"); }
    // Read from disk on every call, so an image cut short or overwritten by a run differs from
    // kBytes.
    std::string Bytes() const {
        std::ifstream in(Image(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // One block of payload and the trailer of version 1.02.
    static inline const std::string kBytes = std::string(250, 'x') + "\x66" + '\0' + "ACFW";

  private:
    std::filesystem::path m_dir;
};

TEST(CliTrace, ATraceFileThatIsTheImageIsAUsageErrorAndTheImageStaysWhole) {
    const ImageWithOtherNames files;
    // --port names a port that is not there: if the guard let a download through,
    // it would end at once instead of looking for a device.
    for (const std::string command : {"--port nosuchtty download", "check"}) {
        // One file under five names. Comparing the strings would catch the first alone, and
        // tidying the paths would still miss the two links; the hard link has no target to
        // resolve, so it shows as the image only by the file's identity on disk.
        for (const std::string& trace :
             {files.Image(), files.Path("./fw.bin"), files.Path("sub/../fw.bin"),
              files.Path("hard.bin"), files.Path("sub/soft.bin")}) {
            SCOPED_TRACE(command + " with --trace " + trace);
            const CliRun run = RunCli("--trace " + trace + " " + command + " " + files.Image());
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_EQ(Lines(run.out).front(),
                      "kelvane-cli: the trace file '" + trace + "' is the image '" + files.Image() +
                          "' itself, and writing the trace would overwrite the image; name "
                          "another trace file");
            EXPECT_EQ(files.Bytes(), ImageWithOtherNames::kBytes);
        }
    }
}

// The opposite case: the trace path does not exist when the program starts, so there is no file to
// compare with the image, and the run must go on and create it.
TEST(CliTrace, ATraceFileNotThereYetIsNeverTheImage) {
    const ImageWithOtherNames files;
    const std::string trace = files.Path("trace.txt");
    const CliRun run = RunCli("check " + files.Path("sub/../fw.bin") + " --trace " + trace);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::exists(trace));
    EXPECT_EQ(files.Bytes(), ImageWithOtherNames::kBytes);
}

}  // namespace
