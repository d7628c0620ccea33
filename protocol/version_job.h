#pragma once
// The version query job: asks the device which firmware version it runs and
// shows the answer in control 1008, with one retry from a new walk of the
// ports, "-.--" when there is no answer or no valid version.

#include "framework/win_defs.h"

// The worker procedure for AfxBeginThread; param is the CJobDialog. The caller
// has disabled the three buttons; the job enables them again. Returns 0.
UINT VersionThreadProc(LPVOID param);
