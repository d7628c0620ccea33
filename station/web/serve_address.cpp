/*
 * Reads the address to serve on from a text such as "8080", "localhost:8080" or "[::1]:8080"; a
 * port alone means this machine only.
 */
#include "station/web/serve_address.h"

#include <charconv>

namespace {

std::optional<std::uint16_t> ParsePort(const std::string& text) {
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    // The whole text must be the number: "80x" stops early, "-1" is no unsigned number and "70000"
    // is too large. Port 0 passes.
    if (text.empty() || error != std::errc() || stop != end || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<ServeAddress> ParseServeAddress(const std::string& text) {
    // Split at the last colon, so "[::1]:8080" gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        const std::optional<std::uint16_t> port = ParsePort(text);
        return port ? std::optional(ServeAddress{"127.0.0.1", *port}) : std::nullopt;
    }
    std::string address = text.substr(0, colon);
    const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        // An IPv6 address's port must be set off by brackets.
        return std::nullopt;
    }
    // Also refuses ":8080" and "[]:8080", whose address is empty.
    if (!port || address.empty()) {
        return std::nullopt;
    }
    return ServeAddress{address, *port};
}
