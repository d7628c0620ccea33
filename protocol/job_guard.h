#pragma once
// The top of a job's worker: whatever the job lets out (a call carried to the
// UI thread that failed there and was thrown again here, memory running out)
// ends the job as a failure that the user sees, with the port and the image
// file closed; nothing escapes the worker, which would end the program with
// the port open.

#include "framework/win_defs.h"
#include "protocol/job_dialog.h"

template <class Job, class ReportFailure>
UINT RunJobGuarded(CJobDialog& dialog, Job job, ReportFailure reportFailure) noexcept {
    try {
        return job();
    } catch (...) {
    }
    // Closed first: the report waits for the user, and it may itself fail
    // when the user interface is what failed.
    dialog.m_file.Close();
    dialog.m_link.Close();
    try {
        reportFailure();
    } catch (...) {
    }
    return 0;
}
