#include "tests/gui/step_log.h"

#include <cstdio>

bool StepLog::Report(const std::string& step, bool ok, const std::string& saw) {
    if (!ok) {
        ++m_failures;
    }
    std::printf("driver: %s: %s %s\n", step.c_str(), ok ? "ok" : "FAIL", saw.c_str());
    // The script reads the lines as they come (the close scenario acts on one).
    std::fflush(stdout);
    return ok;
}
