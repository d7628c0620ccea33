/*
 * Answers ListPorts from a list fixed at construction and hands the other calls here to the
 * wrapped backend. Discovery thus walks the given ports in the given order, while opens, reads,
 * writes and timing work as they do without the override.
 */
#include "platform/port_list_override.h"

#include <utility>

// The list is moved into this object, but the backend is only referred to and must outlive it.
PortListOverride::PortListOverride(CommApi& inner, std::vector<std::string> ports)
    : m_inner(inner), m_ports(std::move(ports)) {}

std::string PortListOverride::PortPath(const char* name) {
    return m_inner.PortPath(name);
}

CommHandle PortListOverride::OpenPort(const std::string& path) {
    return m_inner.OpenPort(path);
}

bool PortListOverride::GetCommState(CommHandle h, CommState& state) {
    return m_inner.GetCommState(h, state);
}

bool PortListOverride::SetCommState(CommHandle h, const CommState& state) {
    return m_inner.SetCommState(h, state);
}

bool PortListOverride::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    return m_inner.SetCommTimeouts(h, timeouts);
}

bool PortListOverride::SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    return m_inner.SetupComm(h, inQueue, outQueue);
}

bool PortListOverride::PurgeComm(CommHandle h, std::uint32_t flags) {
    return m_inner.PurgeComm(h, flags);
}

bool PortListOverride::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                                std::uint32_t* received) {
    return m_inner.ReadFile(h, buffer, count, received);
}

bool PortListOverride::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                                 std::uint32_t* written) {
    return m_inner.WriteFile(h, buffer, count, written);
}

bool PortListOverride::CloseHandle(CommHandle h) {
    return m_inner.CloseHandle(h);
}

std::uint32_t PortListOverride::GetTickCount() {
    return m_inner.GetTickCount();
}

void PortListOverride::Sleep(std::uint32_t ms) {
    m_inner.Sleep(ms);
}

// Returns a fresh copy of the same list each time, without asking whether the ports exist. An
// empty list makes FindDevice return SL_NO_PORTS, and a name of more than 9 characters is skipped
// there.
std::vector<std::string> PortListOverride::ListPorts() {
    return m_ports;
}

// Still the inner backend's decision, so discovery can try a remembered port first even when the
// list does not contain it.
bool PortListOverride::TriesRememberedPortFirst(const char* name) {
    return m_inner.TriesRememberedPortFirst(name);
}

std::string PortListOverride::LastErrorText() {
    return m_inner.LastErrorText();
}
