#pragma once
// Worker threads in the shape of the framework's AfxBeginThread. The
// framework keeps every worker it started, so that a dialog that closes can
// serve the workers' calls until they have ended, and never goes away under
// one; the code that starts a job keeps no handle.

#include <thread>

#include "framework/win_defs.h"

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
  public:
    std::thread m_thread;
};

// Starts proc(param) on a new thread at once. Priority, stack size, creation
// flags and security attributes are accepted as the framework takes them; the
// workers run at normal priority with the default stack. Returns nullptr when
// no thread can be started.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           void* securityAttributes = nullptr);

// How many workers have been started and not yet returned.
int AfxRunningWorkers();

// Waits for the threads of the workers that have returned (only their last
// steps are left) and forgets them; running workers stay. The window system
// calls it on the UI thread when it is told that a worker ended, and the
// dialog once more when it has ended.
void AfxReapWorkers();

// How many thread objects the framework holds: the running workers' and those
// of workers that returned and are not reaped yet.
int AfxHeldWorkerThreads();
