/*
 * Asks the C library whether the standard error descriptor is a terminal.
 */
#include <unistd.h>

#include "cli/terminal.h"

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
