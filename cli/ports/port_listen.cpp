#include "cli/ports/port_listen.h"

#include <thread>

#include "cli/ports/port_skip.h"
#include "link/discovery_bytes.h"
#include "link/serial_link.h"
#include "protocol/tokens.h"

namespace {

void Listen(CommApi& api, std::uint32_t ms, BeaconListen& listen) {
    CSerialLink link(api);
    // The link opens a port twice (settings, then the handle it keeps): either may fail.
    if (link.Open(listen.port.c_str(), kDiscoveryBaud) != SL_OK ||
        link.m_hComm == kInvalidCommHandle) {
        listen.failure = api.LastOpenFailure();
        listen.reason = api.LastErrorText();
        return;
    }
    listen.opened = true;
    const std::uint32_t start = api.GetTickCount();
    for (;;) {
        const std::uint32_t elapsed = api.GetTickCount() - start;
        std::uint8_t byte = 0;
        // A wait that ends without a byte has used up the time left, or the
        // port failed; either way the listen is over.
        if (elapsed >= ms || !link.WaitByte(ms - elapsed, &byte)) {
            break;
        }
        if (byte == BEACON) {
            listen.beacon = true;
            break;
        }
        ++listen.otherBytes;
    }
    link.Close();
}

}  // namespace

std::vector<BeaconListen> ListenForBeacons(CommApi& api, const std::vector<std::string>& ports,
                                           std::uint32_t ms) {
    std::vector<BeaconListen> results(ports.size());
    // Every port's open looks up the ports other programs hold from one look.
    const PortWalk walk(api);
    std::vector<std::thread> listeners;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        results[i].port = ports[i];
        results[i].skipped = PortSkipReason(ports[i]);
        if (!results[i].skipped) {
            listeners.emplace_back(Listen, std::ref(api), ms, std::ref(results[i]));
        }
    }
    for (std::thread& listener : listeners) {
        listener.join();
    }
    return results;
}
