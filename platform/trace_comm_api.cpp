/*
 * Each override calls the wrapped backend before it takes m_mutex, so a read that blocks does not
 * hold up another thread's calls. Under the lock it then brings the port names, line speeds and
 * last error up to date and writes its trace lines. Names come in through PortPath and are tied to
 * a handle by OpenPort; later calls carry only the handle and go back to the name through PortOf.
 * The private helpers take no lock themselves and rely on the caller holding it.
 */
#include "platform/trace_comm_api.h"

#include <algorithm>
#include <cstdio>

namespace {

// Bytes 0x0A 0xFF become "0A FF"; a count of 0 gives an empty text and reads nothing.
std::string HexBytes(const void* bytes, std::uint32_t count) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        text += (i == 0 ? "" : " ");
        text += hex;
    }
    return text;
}

}  // namespace

// The trace is kept by reference, so the stream must outlive this object. Taking m_start here
// makes the times count from construction, not from the first open.
TraceCommApi::TraceCommApi(CommApi& inner, std::ostream& trace)
    : ForwardingCommApi(inner), m_trace(trace), m_start(inner.GetTickCount()) {
    m_trace << "# ms since start, port, line speed, -> written or <- read, bytes in hex"
            << std::endl;
}

// Returns ok unchanged so that an override can end with it. A success writes nothing and leaves
// m_lastError as it was.
bool TraceCommApi::Traced(bool ok, CommHandle h, std::string_view call) {
    if (!ok) {
        m_lastError = Inner().LastErrorText();
        Line(PortOf(h), std::string(call) + " failed (" + m_lastError + ")");
    }
    return ok;
}

void TraceCommApi::Line(const std::string& port, std::string_view event) {
    // A start of 0xFFFFFFF0 and a count of 0x10 now give 0x20, 32 ms.
    const std::uint32_t elapsed = Inner().GetTickCount() - m_start;  // unsigned: across the wrap
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8lu ms  ", static_cast<unsigned long>(elapsed));
    std::string padded = port;
    // The width is at least 9, so "COM5" gains five spaces, while a longer name is kept whole:
    // resizing to a plain 9 would cut it.
    padded.resize(std::max<std::size_t>(port.size(), 9), ' ');
    // std::endl flushes each line, so what was traced so far has left the stream's buffer if the
    // program dies.
    m_trace << stamp << padded << "  " << event << std::endl;
}

void TraceCommApi::BytesLine(CommHandle h, std::string_view arrow, const void* bytes,
                             std::uint32_t count) {
    const std::string port = PortOf(h);
    const auto speed = m_speeds.find(port);
    char column[16];
    // The speed is unknown until a GetCommState or SetCommState has succeeded on the port; "?"
    // then fills the same six columns as "  9600".
    if (speed == m_speeds.end()) {
        std::snprintf(column, sizeof column, "%6s", "?");
    } else {
        std::snprintf(column, sizeof column, "%6lu", static_cast<unsigned long>(speed->second));
    }
    Line(port, std::string(column) + "  " + std::string(arrow) + " " + HexBytes(bytes, count));
}

std::string TraceCommApi::PortOf(CommHandle h) const {
    const std::string* port = m_ports.PortOf(h);
    return port == nullptr ? "handle?" : *port;
}

void TraceCommApi::NoteSpeed(CommHandle h, const CommState& state) {
    m_speeds[PortOf(h)] = state.BaudRate;
}

std::string TraceCommApi::PortPath(const char* name) {
    std::string path = Inner().PortPath(name);
    const std::lock_guard lock(m_mutex);
    m_ports.Named(path, name);
    return path;
}

CommHandle TraceCommApi::OpenPort(const std::string& path) {
    const CommHandle h = Inner().OpenPort(path);
    const std::lock_guard lock(m_mutex);
    // The path is turned back into the name that PortPath noted for it, so the trace shows the
    // port as the caller named it.
    const std::string port = m_ports.NameOf(path);
    if (h == kInvalidCommHandle) {
        m_lastError = Inner().LastErrorText();
        Line(port, "open failed (" + m_lastError + ")");
    } else {
        m_ports.Opened(h, port);
        Line(port, "open");
    }
    return h;
}

bool TraceCommApi::GetCommState(CommHandle h, CommState& state) {
    const bool ok = Inner().GetCommState(h, state);
    const std::lock_guard lock(m_mutex);
    if (ok) {
        NoteSpeed(h, state);
    }
    return Traced(ok, h, "GetCommState");
}

bool TraceCommApi::SetCommState(CommHandle h, const CommState& state) {
    const bool ok = Inner().SetCommState(h, state);
    const std::lock_guard lock(m_mutex);
    if (ok) {
        NoteSpeed(h, state);
    }
    return Traced(ok, h, "SetCommState");
}

bool TraceCommApi::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    const bool ok = Inner().SetCommTimeouts(h, timeouts);
    const std::lock_guard lock(m_mutex);
    return Traced(ok, h, "SetCommTimeouts");
}

bool TraceCommApi::SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    const bool ok = Inner().SetupComm(h, inQueue, outQueue);
    const std::lock_guard lock(m_mutex);
    return Traced(ok, h, "SetupComm");
}

bool TraceCommApi::PurgeComm(CommHandle h, std::uint32_t flags) {
    const bool ok = Inner().PurgeComm(h, flags);
    const std::lock_guard lock(m_mutex);
    return Traced(ok, h, "PurgeComm");
}

bool TraceCommApi::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                            std::uint32_t* received) {
    const bool ok = Inner().ReadFile(h, buffer, count, received);
    const std::lock_guard lock(m_mutex);
    // Reads that time out empty are the waits' polling; only bytes are traced.
    if (*received > 0) {
        // Tested apart from ok: a read that fails after some bytes arrived gives a bytes line and
        // then a failure line. The count is read either way, so received must not be null.
        BytesLine(h, "<-", buffer, *received);
    }
    return Traced(ok, h, "<-");
}

bool TraceCommApi::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                             std::uint32_t* written) {
    const bool ok = Inner().WriteFile(h, buffer, count, written);
    const std::lock_guard lock(m_mutex);
    if (*written > 0) {
        BytesLine(h, "->", buffer, *written);
    }
    return Traced(ok, h, "->");
}

bool TraceCommApi::CloseHandle(CommHandle h) {
    const bool ok = Inner().CloseHandle(h);
    const std::lock_guard lock(m_mutex);
    if (ok) {
        Line(PortOf(h), "close");
    }
    Traced(ok, h, "close");
    // Comes last because the lines above still look up the port's name by this handle. It runs
    // after a failed close too.
    m_ports.Closed(h);
    return ok;
}

std::string TraceCommApi::LastErrorText() {
    const std::lock_guard lock(m_mutex);
    // No later success clears m_lastError, so the wrapped backend is asked only while no failure
    // has been recorded.
    return m_lastError.empty() ? Inner().LastErrorText() : m_lastError;
}
