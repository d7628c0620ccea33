#include "link/serial_link.h"

#include <algorithm>
#include <cstring>

namespace {
// Fixed for every open: 50 ms between bytes, 10 ms per byte plus 50 ms per read or write.
constexpr CommTimeouts kLinkTimeouts{50, 10, 50, 10, 50};
constexpr std::uint32_t kQueueSize = 4096;
// From this speed on, the device's one-byte answers are quicker than a USB
// adapter's default 16 ms latency timer, which would more than double a block's time.
constexpr std::uint32_t kLowLatencyBaud = 115200;
}  // namespace

CSerialLink::CSerialLink(CommApi& api) : m_api(api) {}

// The link lives as long as the dialog; a port still open at its end is released.
CSerialLink::~CSerialLink() {
    Close();
}

int CSerialLink::Open(const char* name, std::uint32_t baud) {
    const std::string path = m_api.PortPath(name);
    Close();
    if (IsCancelled()) {
        return SL_UNAVAILABLE;
    }
    m_hComm = m_api.OpenPort(path);
    if (baud == 0) {
        return SL_BAD_BAUD;
    }
    if (!IsOpen()) {
        return SL_UNAVAILABLE;
    }
    m_dcb.DCBlength = sizeof(m_dcb);
    m_api.GetCommState(m_hComm, m_dcb);
    m_dcb.BaudRate = baud;
    m_dcb.ByteSize = 8;
    m_dcb.Parity = kNoParity;
    m_dcb.StopBits = kOneStopBit;
    m_api.SetCommState(m_hComm, m_dcb);
    // The settings stay with the port; the handle that is kept carries the time-outs.
    Close();
    m_hComm = m_api.OpenPort(path);
    m_timeouts = kLinkTimeouts;
    m_api.SetCommTimeouts(m_hComm, m_timeouts);
    m_api.SetupComm(m_hComm, kQueueSize, kQueueSize);
    // Asked of the handle that is kept, as an open may reset the adapter. A
    // port that refuses is used as it is.
    if (IsOpen() && baud >= kLowLatencyBaud) {
        m_api.RequestLowLatency(m_hComm);
    }
    m_api.PurgeComm(m_hComm, kPurgeAll);
    return SL_OK;
}

void CSerialLink::Close() {
    if (IsOpen()) {
        m_api.PurgeComm(m_hComm, kPurgeInput);
        m_api.CloseHandle(m_hComm);
    }
    m_hComm = kInvalidCommHandle;
}

int CSerialLink::ReadByte(std::uint8_t* dst) {
    if (!IsOpen() || IsCancelled()) {
        return SL_UNAVAILABLE;
    }
    std::uint32_t received = 0;
    m_lastReadFailed = !m_api.ReadFile(m_hComm, dst, 1, &received);
    return received == 1 ? SL_OK : SL_NO_DATA;
}

int CSerialLink::Read(std::uint8_t* dst, std::uint32_t count) {
    if (!IsOpen() || IsCancelled()) {
        return SL_UNAVAILABLE;
    }
    std::uint8_t working[kMaxReadCount];
    std::uint32_t received = 0;
    m_lastReadFailed = !m_api.ReadFile(m_hComm, working, std::min(count, kMaxReadCount), &received);
    if (received == 0) {
        return SL_NO_DATA;
    }
    std::memcpy(dst, working, std::min(received, kMaxReadCount));
    return SL_OK;
}

int CSerialLink::WriteByte(std::uint8_t value) {
    if (!IsOpen() || IsCancelled()) {
        return SL_UNAVAILABLE;
    }
    std::uint32_t written = 0;
    m_api.WriteFile(m_hComm, &value, 1, &written);
    return written == 1 ? SL_OK : SL_NOT_WRITTEN;
}

int CSerialLink::Write(const std::uint8_t* src, std::uint32_t count) {
    if (!IsOpen() || IsCancelled()) {
        return SL_UNAVAILABLE;
    }
    std::uint32_t written = 0;
    m_api.WriteFile(m_hComm, src, count, &written);
    return written == 0 ? SL_NOT_WRITTEN : static_cast<int>(written);
}

template <typename ReadOnce>
bool CSerialLink::WaitFor(std::uint32_t ms, ReadOnce read) {
    const std::uint32_t t0 = m_api.GetTickCount();
    // Unsigned difference: correct across the wrap of the tick counter.
    while (static_cast<std::uint32_t>(m_api.GetTickCount() - t0) < ms) {
        if (IsCancelled()) {
            return false;
        }
        m_lastReadFailed = false;
        const int result = read();
        if (result == SL_OK) {
            return true;
        }
        // A closed link, or a port whose reads fail (a hung-up line, an adapter
        // pulled out), answers at once; don't spin a core until the time is up.
        if (result == SL_UNAVAILABLE || m_lastReadFailed) {
            m_api.Sleep(1);
        }
    }
    return false;
}

bool CSerialLink::WaitByte(std::uint32_t ms, std::uint8_t* dst) {
    return WaitFor(ms, [&] { return ReadByte(dst); });
}

bool CSerialLink::WaitBytes(std::uint32_t ms, std::uint8_t* dst, std::uint32_t count) {
    return WaitFor(ms, [&] { return Read(dst, count); });
}
