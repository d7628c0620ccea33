#pragma once
// The firmware download job: checks the image's magic, links up with the
// device, sends the update command, the block count and every 256-byte block
// with its index and XOR checksum, closes with "END", reports the outcome in a
// message box, and after a success has the device's version read again.

#include "framework/win_defs.h"

// The worker procedure for AfxBeginThread; param is the CJobDialog. The caller
// has disabled the three buttons; the job enables them again on every path,
// and leaves the file and the port closed. Returns 0.
UINT DownloadThreadProc(LPVOID param);
