#include "cli/commands/dialog_run.h"

#include "cli/system/interrupt.h"
#include "framework/win_app.h"
#include "link/serial_link.h"

bool RunUpdaterDialog(ConsoleWindowSystem& ui, CommApi& device, InterruptClosesDialog& interrupt) {
    CSerialLink::UseDefaultPlatform(&device);
    {
        // One look at who holds the ports serves the whole run, every link-up
        // of every job: a station's units all start at once, and each look
        // reads every process's descriptors.
        const PortWalk walk(device);
        AfxWinMain(ui);
    }
    CSerialLink::UseDefaultPlatform(nullptr);
    return interrupt.Interrupted();
}
