#pragma once
// Runs the updater's application (its start-up road, then the user's actions
// queued on `ui`) with `ui` as the window system and `device` as the serial
// backend of the dialog's link. A stop request (Ctrl-C and the like), caught by
// `interrupt` on `ui`, closes the dialog. Returns whether one came.

#include "cli/system/interrupt.h"
#include "framework/console/console_window_system.h"
#include "platform/comm_api.h"

bool RunUpdaterDialog(ConsoleWindowSystem& ui, CommApi& device, InterruptClosesDialog& interrupt);
