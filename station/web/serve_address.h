#pragma once
// Where `station --serve [ADDR:]PORT` serves its page.

#include <cstdint>
#include <optional>
#include <string>

struct ServeAddress {
    std::string address;  // a numeric address or a host name, without brackets
    std::uint16_t port = 0;
};

// "7730" (on the loopback address), "0.0.0.0:7730", "[::1]:7730",
// "bench3.local:7730"; port 0 for any free one (the address printed tells
// which). None when `text` is not one of those, or its port is over 65535.
std::optional<ServeAddress> ParseServeAddress(const std::string& text);
