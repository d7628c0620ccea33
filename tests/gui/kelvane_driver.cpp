// kelvane-driver: works the updater's dialog from outside, as a user would,
// through real window messages, and prints one line per step. Its exit
// status is the number of steps that failed (0: all good).

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gui/dialog_steps.h"
#include "tests/gui/step_log.h"
#include "tests/gui/text_join.h"
#include "tests/gui/utf8_text.h"

namespace {

// Printed only when the words fit no row of kScenarios. The order of the words after a scenario's
// name is the index its function reads in args, so a change here goes together with that function,
// the row's count and, for close, main's check of the last word.
constexpr const char* kUsage =
    "usage: kelvane-driver SCENARIO ARGUMENTS...\n"
    "  download IMAGE DEVICE_VERSION IMAGE_VERSION\n"
    "      type IMAGE's path, Start, watch the bar, OK on \"Success Download!\", see 1008\n"
    "      go from DEVICE_VERSION to IMAGE_VERSION, close the dialog\n"
    "  start IMAGE DEVICE_VERSION IMAGE_VERSION\n"
    "      the same up to the message box, which is left open\n"
    "  finish IMAGE_VERSION\n"
    "      OK on the open message box, then see IMAGE_VERSION in 1008; the dialog stays\n"
    "  choose TYPED_NAME SHOWN_PATH DEVICE_VERSION IMAGE_VERSION\n"
    "      \"Firmware File\", type TYPED_NAME into the open-file dialog, Open: the path\n"
    "      edit shows SHOWN_PATH and 1006 IMAGE_VERSION; close the dialog\n"
    "  refuse IMAGE DEVICE_VERSION IMAGE_VERSION\n"
    "      type IMAGE's path (a .bin), then edit its end into \".bIN\": \"-.--\", Start\n"
    "      off; close the dialog\n"
    "  close IMAGE DEVICE_VERSION IMAGE_VERSION POSITION close-box|escape|mouse-and-key\n"
    "      Start, and close the dialog once the bar reaches POSITION; the process must\n"
    "      end within two seconds. close-box and escape click Start with BM_CLICK and\n"
    "      close with SC_CLOSE or Esc posted to the path edit; mouse-and-key clicks\n"
    "      Start with the mouse and presses the Esc key (SendInput)\n"
    "  version-key DEVICE_VERSION\n"
    "      click \"Product Main F/W Version\" with the mouse, then press the Esc key\n"
    "      while the query runs; the process must end within two seconds\n";

using Arguments = std::vector<std::string>;

// A negative count stands for an image that cannot be read. It is logged as a failed step and
// still returned, so callers test for it before they touch the dialog; a count of 0 passes.
int BlockCount(StepLog& log, const std::string& image) {
    const int blocks = ImageBlockCountOf(image);
    log.Report("image", blocks >= 0,
               blocks >= 0 ? Join(image, ": ", std::to_string(blocks), " blocks")
                           : Join(image, " cannot be read"));
    return blocks;
}

// From the dialog's start up to the download's message box, which stays open.
bool DownloadUpToMessage(StepLog& log, DialogSteps& steps, const Arguments& args) {
    const int blocks = BlockCount(log, args[0]);
    // The chain ends at the first step that returns false, so each step runs only on what the one
    // before it has reached. args[1] is the version expected before the download, args[2] the
    // image's.
    if (blocks < 0 || !steps.FindDialog() || !steps.SeeDeviceVersion(args[1], false) ||
        !steps.TypeImagePath(args[0], args[2]) || !steps.ClickStart() ||
        !steps.WatchProgress(blocks)) {
        return false;
    }
    // This check does not decide the way on: the message box is looked for whatever it finds.
    steps.CheckProgressOfSuccess(blocks);
    return steps.SeeMessageBox("Success Download!");
}

// The device version is looked at twice: DownloadUpToMessage expects args[1], and after OK it must
// be args[2], the image's version.
void Download(StepLog& log, DialogSteps& steps, const Arguments& args) {
    if (DownloadUpToMessage(log, steps, args) && steps.PressMessageBoxOk() &&
        steps.SeeDeviceVersion(args[2], true)) {
        steps.CloseAndSeeProcessEnd(CloseBy::kCloseBox);
    }
}

// Neither presses OK nor closes the dialog, so a later run with finish can take over from the open
// message box.
void Start(StepLog& log, DialogSteps& steps, const Arguments& args) {
    if (DownloadUpToMessage(log, steps, args)) {
        steps.ReportGeometry();
    }
}

// Runs in a process of its own, with nothing handed over from start: it finds the dialog again,
// and its only word, args[0], is the image's version.
void Finish(StepLog&, DialogSteps& steps, const Arguments& args) {
    if (steps.FindDialog() && steps.PressMessageBoxOk() && steps.SeeDeviceVersion(args[0], true)) {
        steps.ReportGeometry();
    }
}

// The order of the words is not the order of the steps: args[2], the device's version, is checked
// before args[0] is typed and args[1] and args[3] are compared.
void Choose(StepLog&, DialogSteps& steps, const Arguments& args) {
    if (steps.FindDialog() && steps.SeeDeviceVersion(args[2], false) &&
        steps.ChooseInFileDialog(args[0], args[1], args[3])) {
        steps.CloseAndSeeProcessEnd(CloseBy::kCloseBox);
    }
}

void Refuse(StepLog&, DialogSteps& steps, const Arguments& args) {
    if (steps.FindDialog() && steps.SeeDeviceVersion(args[1], false) &&
        steps.TypeImagePath(args[0], args[2]) && steps.RefuseExtension("IN")) {
        steps.CloseAndSeeProcessEnd(CloseBy::kCloseBox);
    }
}

// Every name but the first two gives kEscapeKey, so "mouse-and-key" has no test of its own here.
// main lets only the three known words through.
CloseBy CloseByName(const std::string& name) {
    return name == "close-box" ? CloseBy::kCloseBox
           : name == "escape"  ? CloseBy::kEscapeToEdit
                               : CloseBy::kEscapeKey;
}

void Close(StepLog& log, DialogSteps& steps, const Arguments& args) {
    const int blocks = BlockCount(log, args[0]);
    // atoi gives 0 for a word that does not begin with a number.
    const int position = std::atoi(args[3].c_str());
    const CloseBy by = CloseByName(args[4]);
    // A real Esc goes to whichever window has the keyboard focus, so for kEscapeKey Start gets a
    // real mouse click, which activates and focuses the dialog first. The other two ways are aimed
    // at a window and make do with the posted button message.
    if (blocks >= 0 && steps.FindDialog() && steps.SeeDeviceVersion(args[1], false) &&
        steps.TypeImagePath(args[0], args[2]) &&
        steps.ClickStart(by == CloseBy::kEscapeKey ? ClickBy::kMouse : ClickBy::kButtonMessage) &&
        steps.WatchProgress(blocks, position)) {
        steps.CloseAndSeeProcessEnd(by);
    }
}

// As in Close, the real click comes before the real key because it brings the focus to the dialog
// that Esc must reach.
void VersionKey(StepLog&, DialogSteps& steps, const Arguments& args) {
    if (steps.FindDialog() && steps.SeeDeviceVersion(args[0], false) &&
        steps.ClickVersionWithMouse()) {
        steps.CloseAndSeeProcessEnd(CloseBy::kEscapeKey);
    }
}

struct Scenario {
    const char* name;
    // The exact number of words after the scenario's name. The functions index args without a
    // check of their own, so this must be above the highest index they read: close reads args[4]
    // and has 5.
    std::size_t arguments;
    void (*run)(StepLog&, DialogSteps&, const Arguments&);
};

constexpr Scenario kScenarios[] = {
    {"download", 3, Download},      {"start", 3, Start},   {"finish", 1, Finish},
    {"choose", 4, Choose},          {"refuse", 3, Refuse}, {"close", 5, Close},
    {"version-key", 1, VersionKey},
};

// The words of the command line in UTF-8, from the system's UTF-16 ones: a
// path beyond the ANSI code page stays whole.
std::vector<std::string> CommandLineWords() {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> utf8;
    // CommandLineToArgvW returns null when it fails; the loop then does nothing and the result is
    // empty, which main treats as a missing scenario name.
    for (int i = 0; words != nullptr && i < count; ++i) {
        utf8.push_back(Utf8FromWide(words[i]));
    }
    // The words are one block, so one LocalFree releases them all, and only after they were
    // copied; a null pointer does no harm here.
    LocalFree(words);
    return utf8;
}

}  // namespace

int main() {
    StepLog log;
    const std::vector<std::string> words = CommandLineWords();
    // words[0] is the program itself. Without a scenario the name is empty and matches no row.
    const std::string name = words.size() > 1 ? words[1] : "";
    // The minimum keeps the start from passing the end: with the program's name alone it is 1 and
    // args is empty, with "finish 1.03" after it the start is 2 and args holds just "1.03".
    const Arguments args(
        words.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(words.size(), 2)),
        words.end());
    const Scenario* scenario = std::find_if(std::begin(kScenarios), std::end(kScenarios),
                                            [&](const Scenario& s) { return name == s.name; });
    // The order of the tests matters: the row is read only after the end was ruled out, and
    // args[4] only once the count fits, which for close means five words.
    const bool known = scenario != std::end(kScenarios) && args.size() == scenario->arguments &&
                       (name != "close" || args[4] == "close-box" || args[4] == "escape" ||
                        args[4] == "mouse-and-key");
    if (!log.Report("arguments", known,
                    Join(Quoted(name), " with ", std::to_string(args.size()), " argument(s)"))) {
        std::fputs(kUsage, stderr);
        // The arguments are the only step so far, so the exit status is 1.
        return log.Failures();
    }
    DialogSteps steps(log);
    scenario->run(log, steps, args);
    // The scenarios return nothing; what failed in them is known only through the log they share
    // with steps.
    return log.Failures();
}
