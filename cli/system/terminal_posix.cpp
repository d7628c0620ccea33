/*
 * Asks the system for the width at each call, so a resized window is noticed.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/system/terminal.h"

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {

int ColumnsOf(int descriptor) {
    winsize size{};
    if (isatty(descriptor) != 1 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    // A terminal whose size was never set reports 0, the same as unknown.
    return size.ws_col;
}

}  // namespace

int StandardErrorColumns() {
    return ColumnsOf(STDERR_FILENO);
}

int StandardOutputColumns() {
    return ColumnsOf(STDOUT_FILENO);
}
