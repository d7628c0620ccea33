/*
 * Asks the C runtime whether stderr's descriptor is a character device; any nonzero answer counts.
 */
#include <io.h>

#include <cstdio>

#include "cli/terminal.h"

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}
