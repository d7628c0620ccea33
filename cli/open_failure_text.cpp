/*
 * Turns a failed open into words: a sentence for the user, in most cases with what to do next, and
 * a short fixed name for the same fault. Both functions switch over the fault and let none and
 * other fall through to a general answer at the end. The sentence also draws on the holder or the
 * group in the failure, where these are known.
 */
#include "cli/open_failure_text.h"

std::string OpenFailureText(const std::string& port, const OpenFailure& failure,
                            const std::string& reason) {
    switch (failure.fault) {
        case OpenFault::notFound:
            return port +
                   " does not exist (any more); check the name, and that the "
                   "adapter is plugged in";
        case OpenFault::inUse:
            // With no holder known the sentence still reads whole: "COM5 is in use by another
            // program; close that program, ...".
            return port + " is in use by " +
                   (failure.holder.empty() ? "another program" : failure.holder) +
                   "; close that program, or choose another port";
        case OpenFault::accessDenied:
            // The usermod advice needs a group name to be a command that can be pasted, so without
            // one the text just asks for access.
            if (failure.group.empty()) {
                return port + ": permission denied; ask for access to the port";
            }
            return port + ": permission denied; the port belongs to the group '" + failure.group +
                   "': join it with 'sudo usermod -aG " + failure.group +
                   " $USER', then log out and in again";
        case OpenFault::notSerial:
            return port +
                   " is not a serial port (no serial device answers to that name); name the "
                   "device's port ('kelvane-cli ports' lists them)";
        case OpenFault::none:
        case OpenFault::other:
            break;
    }
    // The system's own reason is used here alone, since the faults above have a clearer
    // explanation of their own.
    return port + " did not open (" + reason + ")";
}

std::string OpenFaultName(OpenFault fault) {
    switch (fault) {
        case OpenFault::notFound:
            return "not-found";
        case OpenFault::inUse:
            return "in-use";
        case OpenFault::accessDenied:
            return "permission-denied";
        case OpenFault::notSerial:
            return "not-serial";
        case OpenFault::none:
        case OpenFault::other:
            break;
    }
    return "open-failed";
}
