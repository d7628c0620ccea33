#pragma once
// Dialog 102, the updater's one window, as data: what every window-system
// backend builds the dialog from. The Windows resource script describes the
// same dialog.

#include "framework/dialog_template.h"

extern const DialogTemplate kUpdaterDialogTemplate;
