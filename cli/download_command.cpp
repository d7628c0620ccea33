/*
 * Runs a download by queueing a user's steps on the dialog and then letting it run. The view
 * receives each UI event, prints it and remembers the outcome, while the watch sits on the port
 * interface and notes how far the link got. On failure WhatToDo combines the two into one line of
 * advice.
 */
#include "cli/download_command.h"

#include <chrono>

#include "cli/dialog_run.h"
#include "cli/interrupt.h"
#include "cli/link_watch.h"
#include "res/resource.h"

namespace {

// One line on what stopped the download and what the user can do.
std::string WhatToDo(const DownloadView& view, const LinkWatch& watch, const std::string& image) {
    // The file messages are compared first, since a refused image says nothing about the link.
    // They must match the dialog's wording exactly, or the advice falls through to the link cases.
    const std::string& message = view.LastMessage();
    if (message == "File Open Failed") {
        return "cannot open '" + image +
               "'; check the path, and that no other program holds the file open";
    }
    if (message == "It is not correct file." || message == "File Incorrect!") {
        return "'" + image +
               "' is not a firmware image for the device (it must end with its version and "
               "\"ACFW\", and have fewer than 65,536 blocks of 256 bytes); choose another file";
    }
    if (!watch.Greeted()) {
        ProbeReport report;
        ExplainLinkFailure(watch, report);
        return report.message;
    }
    return "the download to the device on " + watch.DevicePort().value_or("its port") +
           " failed; keep the device connected and powered and run the download again "
           "(--trace FILE records every byte of the exchange)";
}

}  // namespace

int RunDownloadCommand(CommApi& api, const std::string& image, DownloadView::Style style,
                       std::ostream& out, std::ostream& err) {
    // A steady clock keeps the elapsed time right when the system time is changed during the
    // download.
    const auto start = std::chrono::steady_clock::now();
    DownloadView view(style, out, err, [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    ConsoleWindowSystem ui(
        [&view](const UiEvent& event, const HeadlessWindowSystem&) { view.Show(event); });
    // The answer is set up before the steps are queued, as pressing "Firmware File" is what asks
    // for it.
    ui.AnswerFileDialogsWith(image);
    ui.Then([](HeadlessWindowSystem& dialog) { dialog.Press(IDC_FIRMWARE_FILE); });
    // A refused image left "Start" disabled: pressing it does nothing.
    ui.Then([](HeadlessWindowSystem& dialog) { dialog.Press(IDC_START); });
    LinkWatch watch(api);
    if (RunUpdaterDialog(ui, watch)) {
        err << "kelvane-cli: interrupted; the download was stopped and the port closed\n";
        return InterruptClosesDialog::kExitStatus;
    }
    // Only the success message makes this true; a dialog that ended without one counts as failed.
    if (view.Succeeded()) {
        return 0;
    }
    err << "kelvane-cli: " << WhatToDo(view, watch, image) << '\n';
    return 1;
}
