/*
 * Words the failure to open a port, for people and for JSON. OpenFailureText picks a sentence by
 * fault, fills in the holder, group or owner when the failure names one, and falls back to general
 * words when it does not. Denied access has two remedies: joining the group that owns the port,
 * or, when no group may open it, the advice from WhoMayOpen.
 */
#include "cli/reports/open_failure_text.h"

namespace {

// Four lowercase digits with leading zeros, so 0x403 becomes "0403". A udev rule matches these
// attributes as text, and "403" would not match. Sixteen bits never need more than four digits, so
// the buffer is large enough.
std::string Hex4(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// No group may open the port: who may, and how to give access.
std::string WhoMayOpen(const OpenFailure& failure) {
    std::string text = failure.owner.empty() ? std::string("only its owner may open it")
                                             : "only " + failure.owner + " may open it";
    // Without USB ids there is nothing for a udev rule to match on, so the advice stops at asking
    // for access.
    if (failure.usbVendor == 0 && failure.usbProduct == 0) {
        return text + "; ask whoever administers this computer for access to the port";
    }
    // A udev rule gives every such adapter to the dialout group as it is plugged in.
    return text + "; to let the group dialout open adapters like this one, put the line " +
           "'SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + Hex4(failure.usbVendor) +
           "\", ATTRS{idProduct}==\"" + Hex4(failure.usbProduct) +
           "\", GROUP=\"dialout\", MODE=\"0660\"' into /etc/udev/rules.d/60-kelvane.rules, "
           "run 'sudo udevadm control --reload-rules', plug the adapter in again, and join "
           "the group with 'sudo usermod -aG dialout $USER' (then log out and in again)";
}

}  // namespace

std::string OpenFailureText(const std::string& port, const OpenFailure& failure,
                            const std::string& reason) {
    switch (failure.fault) {
        case OpenFault::notFound:
            return port +
                   " does not exist (any more); check the name, and that the "
                   "adapter is plugged in";
        case OpenFault::inUse:
            return port + " is in use by " +
                   (failure.holder.empty() ? "another program" : failure.holder) +
                   "; close that program, or choose another port";
        case OpenFault::accessDenied:
            // An empty group means that joining one would not help, so the advice turns to the
            // owner or a udev rule.
            if (failure.group.empty()) {
                return port + ": permission denied; " + WhoMayOpen(failure);
            }
            // $USER stays as it is in the text: the user's shell expands it when the command is
            // run.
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
    // The system's own reason appears only here, where the fault has no sentence of its own.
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
