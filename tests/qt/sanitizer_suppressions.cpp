// What the sanitizers leave out of the Qt backend's tests and of
// kelvane-qt-driver (read by their runtimes at start; other builds never call
// these).
//
// Debian's Qt libraries, and the libraries under them, are not built with
// ThreadSanitizer: the ordering inside them (QMutex on futexes, atomics) is
// invisible to it, so what their own threads share looks unordered. The libc
// calls (memmove, malloc and free, write, the pthread objects' destruction)
// made from each library below are left out of the analysis. Every access of
// our own code stays checked, and our threads order their memory with
// std::mutex, never with Qt.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return
        // The open-file dialog reads its folder on a thread of its own
        // (QFileInfoGatherer) that shares Qt's implicitly shared data with
        // the UI thread; Qt's D-Bus thread frees events the UI thread posted.
        "called_from_lib:libQt6Core.so.6\n"
        // Showing a message box starts a thread of libQt6Gui's own, which
        // frees memory the UI thread allocated inside the same library.
        "called_from_lib:libQt6Gui.so.6\n"
        // The event loop's wake-up (an eventfd written by the thread that
        // posts a queued call, read by the UI thread).
        "called_from_lib:libglib-2.0.so.0\n"
        // The xcb platform's event reader thread hands X events to the UI thread.
        "called_from_lib:libQt6XcbQpa.so.6\n"
        "called_from_lib:libxcb.so.1\n"
        // Xlib destroys its display's lock while it holds it, at the program's end.
        "mutex:libX11.so.6\n";
}

// On the xcb platform Qt talks to the session's D-Bus; libdbus keeps a buffer
// of its own until the process ends.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so.3\n";
}
