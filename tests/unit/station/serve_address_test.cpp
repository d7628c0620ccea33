// What `station --serve` takes as the page's address.

#include <gtest/gtest.h>

#include "station/web/serve_address.h"

namespace {

// For a refused text, address and port are only fillers and are not compared.
struct ServeCase {
    const char* text;
    bool valid;
    const char* address;
    std::uint16_t port;
};

// A port alone means the loopback address. An IPv6 address needs brackets, which are taken off the
// result; without them "::1:7730" is refused, as its last colon could belong to the address. Port
// 0 is accepted and 65535 is the highest.
TEST(ServeAddress, TakesAPortAloneOrAfterAnAddress) {
    const ServeCase cases[] = {
        {"7730", true, "127.0.0.1", 7730},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080},
        {"[::1]:7730", true, "::1", 7730},
        {"[::]:1", true, "::", 1},
        {"bench3.local:65535", true, "bench3.local", 65535},
        {"", false, "", 0},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"65536", false, "", 0},
        {"77x", false, "", 0},
        {"-1", false, "", 0},
        {"host:", false, "", 0},
        {":7730", false, "", 0},
        {"::1:7730", false, "", 0},
        {"[::1]", false, "", 0},
        {"[]:7730", false, "", 0},
    };
    for (const ServeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ServeAddress> parsed = ParseServeAddress(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        // Refused cases end here, having no value to read.
        if (parsed) {
            EXPECT_EQ(parsed->address, c.address);
            EXPECT_EQ(parsed->port, c.port);
        }
    }
}

}  // namespace
