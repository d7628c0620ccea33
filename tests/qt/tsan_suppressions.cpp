// What ThreadSanitizer leaves out of the Qt backend's tests (read by its
// runtime at start; other builds never call it).
//
// Debian's Qt libraries are not built with ThreadSanitizer, so the ordering
// inside them (QMutex on futexes, atomics) is invisible to it. The open-file
// dialog reads its folder on a thread of Qt's own (QFileInfoGatherer), which
// shares Qt's implicitly shared data with the UI thread under those mutexes:
// TSan then reports the memmove and the wait condition's destruction that
// Qt's own code calls, with no frame of ours on the gatherer's side. The libc
// calls made from Qt's core library are left out of the analysis; every access
// of our own code stays checked, and our threads order their memory with
// std::mutex, not with Qt.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n";
}
