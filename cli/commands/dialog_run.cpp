#include "cli/commands/dialog_run.h"

#include "cli/system/interrupt.h"
#include "framework/win_app.h"
#include "link/serial_link.h"

bool RunUpdaterDialog(ConsoleWindowSystem& ui, CommApi& device, InterruptClosesDialog& interrupt) {
    CSerialLink::UseDefaultPlatform(&device);
    AfxWinMain(ui);
    CSerialLink::UseDefaultPlatform(nullptr);
    return interrupt.Interrupted();
}
