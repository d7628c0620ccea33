#include "cli/download_command.h"

#include <chrono>

#include "cli/dialog_run.h"
#include "cli/interrupt.h"
#include "res/resource.h"

int RunDownloadCommand(CommApi& api, const std::string& image, DownloadView::Style style,
                       std::ostream& out, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    DownloadView view(style, out, err, [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    ConsoleWindowSystem ui(
        [&view](const UiEvent& event, const HeadlessWindowSystem&) { view.Show(event); });
    ui.AnswerFileDialogsWith(image);
    ui.Then([](HeadlessWindowSystem& dialog) { dialog.Press(IDC_FIRMWARE_FILE); });
    // A refused image left "Start" disabled: pressing it does nothing.
    ui.Then([](HeadlessWindowSystem& dialog) { dialog.Press(IDC_START); });
    if (RunUpdaterDialog(ui, api)) {
        err << "kelvane-cli: interrupted; the download was stopped and the port closed\n";
        return InterruptClosesDialog::kExitStatus;
    }
    return view.Succeeded() ? 0 : 1;
}
