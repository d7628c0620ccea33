#pragma once
// Why a port did not open, and what the user can do about it: one wording for
// every command that opens ports.

#include <string>

#include "platform/comm_api.h"

// "ttyUSB0 is in use by minicom (process 812); close that program, or choose
// another port". `reason` is the system's text, used when the fault says nothing.
std::string OpenFailureText(const std::string& port, const OpenFailure& failure,
                            const std::string& reason);

// The fault's stable name in JSON: "not-found", "in-use", "permission-denied",
// "not-serial", "open-failed".
std::string OpenFaultName(OpenFault fault);
