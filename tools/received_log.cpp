/*
 * Sits in front of another SimPeer and records the host's bytes on their way to it. Speed changes
 * and the device's own bytes pass through unlogged.
 */
#include "tools/received_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <utility>

std::optional<ReceivedLog> ReceivedLog::Open(const std::string& path, SimPeer& peer,
                                             std::string* error) {
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "w"));
    if (!file) {
        *error = "cannot write the received-bytes log '" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    return ReceivedLog(std::move(file), peer);
}

// The peer is not owned and must outlive the log; a pointer, unlike a reference, keeps the log
// move-assignable.
ReceivedLog::ReceivedLog(std::unique_ptr<std::FILE, CloseFile> file, SimPeer& peer)
    : m_file(std::move(file)), m_peer(&peer) {}

void ReceivedLog::OnHostLineSpeed(std::uint32_t baud, SimMicros now) {
    m_peer->OnHostLineSpeed(baud, now);
}

void ReceivedLog::OnHostByte(LineByte byte, SimMicros now) {
    // Logged before it is handed on, so the line is on file before the peer reacts.
    std::fprintf(m_file.get(), "%" PRIu64 " %02x %" PRIu32 "\n", now, byte.value, byte.baud);
    std::fflush(m_file.get());
    m_peer->OnHostByte(byte, now);
}

std::optional<SimMicros> ReceivedLog::NextByteTime(SimMicros now) {
    return m_peer->NextByteTime(now);
}

LineByte ReceivedLog::TakeByte(SimMicros now) {
    return m_peer->TakeByte(now);
}
