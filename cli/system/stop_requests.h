#pragma once
// Stop requests for a supervisor that stops its children first: once caught,
// they no longer end this program but are remembered.

// From now on the stop requests (Ctrl-C; SIGTERM, SIGHUP and SIGQUIT on POSIX;
// Ctrl-Break, the console's closing, logoff and shutdown on Windows) no longer
// end this program but are remembered, for a supervisor that stops its
// children first.
void CatchStopRequests();
bool StopRequested();
// A stop asked for from within the program (the station's page), taken as
// Ctrl-C is; safe from any thread.
void RequestStop();
// The system ends this program within seconds whatever it does (the console
// closed, logoff, shutdown): the children get less time to stop.
bool StopIsUrgent();
