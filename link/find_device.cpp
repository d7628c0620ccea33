// Discovery: the device sends a one-byte beacon while it waits for a host;
// listen on each port in turn and wake the device on the first port whose
// first byte is the beacon.

#include <cstring>
#include <string>
#include <vector>

#include "link/discovery_bytes.h"
#include "link/serial_link.h"

namespace {
constexpr std::uint32_t kBeaconWaitMs = 100;
}

bool CSerialLink::BeaconAnswered(const char* name, std::uint8_t expected, std::uint32_t baud) {
    if (Open(name, baud) != SL_OK) {
        return false;
    }
    std::uint8_t first = 0;
    return WaitByte(kBeaconWaitMs, &first) && first == expected;
}

void CSerialLink::WakeAndClose() {
    for (int i = 0; i < 3; ++i) {
        WriteByte(WAKE);
    }
    Close();
}

int CSerialLink::FindDevice(std::uint8_t expected, std::uint32_t baud) {
    const std::vector<std::string> listed = m_api.ListPorts();
    std::vector<std::string> ports;
    for (const std::string& name : listed) {
        if (FitsPortSlot(name)) {
            ports.push_back(name);
        }
    }
    m_listedPorts = ports.size();
    // Ports whose names do not fit a slot exist but cannot be walked: when they
    // are all there is, discovery ends "unavailable", not "no ports".
    if (listed.empty()) {
        return SL_NO_PORTS;
    }
    // The table keeps the first 20 names; ports beyond it are still walked.
    for (std::size_t i = 0; i < ports.size() && i < kPortSlots; ++i) {
        std::memcpy(m_szPortList[i], ports[i].c_str(), ports[i].size() + 1);
    }

    if (m_szDevicePort[0] != '\0' && m_api.TriesRememberedPortFirst(m_szDevicePort) &&
        BeaconAnswered(m_szDevicePort, expected, baud)) {
        WakeAndClose();
        return SL_OK;
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const char* name = i < kPortSlots ? m_szPortList[i] : ports[i].c_str();
        if (BeaconAnswered(name, expected, baud)) {
            std::memcpy(m_szDevicePort, name, std::strlen(name) + 1);
            WakeAndClose();
            return SL_OK;
        }
    }
    return SL_UNAVAILABLE;
}
