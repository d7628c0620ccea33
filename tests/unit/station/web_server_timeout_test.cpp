// The page server's bounds in time, on the wall clock: clients that send no
// request, or take no data, are closed; a quiet stream hears a heartbeat.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "station/web/web_server.h"
#include "tests/unit/station/web_client.h"

namespace {

using namespace std::chrono_literals;

const PageAsset kPage{"/", "text/html; charset=utf-8", "<!doctype html><title>station</title>"};

const PageAsset* FindPage(std::string_view path) {
    return path == kPage.path ? &kPage : nullptr;
}

constexpr std::chrono::milliseconds kShort{200};

// Bounds short enough for a test, each to be seen alone: the others long.
WebServerLimits Limits(std::chrono::milliseconds request, std::chrono::milliseconds write,
                       std::chrono::milliseconds heartbeat) {
    WebServerLimits limits;
    limits.request = request;
    limits.write = write;
    limits.heartbeat = heartbeat;
    return limits;
}

struct TimedServer {
    explicit TimedServer(WebServerLimits limits)
        : server(
              FindPage, [] {}, limits) {
        std::string problem;
        EXPECT_TRUE(server.Start("127.0.0.1", 0, problem)) << problem;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    WebServer server;
};

struct IdleCase {
    const char* name;
    std::string sent;  // before the client goes quiet
};

TEST(WebServerTimeout, ClosesAConnectionThatSendsNoWholeRequestInTime) {
    TimedServer served(Limits(kShort, 60s, 60s));
    const IdleCase cases[] = {
        {"nothing sent", ""},
        {"half a request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"one request, then nothing",
         RawRequest("GET", "/", "127.0.0.1:" + std::to_string(served.server.Port()))},
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before connecting: the server may take the connection, and
        // start its wait, before the client's connect returns.
        const auto connecting = std::chrono::steady_clock::now();
        WebClient client(served.server.Port());
        client.Send(c.sent);
        EXPECT_TRUE(client.ClosedWithin(10s));
        EXPECT_GE(std::chrono::steady_clock::now() - connecting, kShort);
    }
}

TEST(WebServerTimeout, AQuietStreamHearsAHeartbeat) {
    TimedServer served(Limits(60s, 60s, kShort));
    served.server.SetStation(R"({"image":"fw.bin"})");
    WebClient client(served.server.Port());
    client.Send(RawRequest("GET", "/events", served.Host()));
    ASSERT_TRUE(client.StreamHeader());
    EXPECT_NE(client.StreamUntil("fw.bin").find("event: station"), std::string::npos);
    EXPECT_EQ(client.StreamUntil(":\n\n", 10s), ":\n\n");
    // The stream goes on after it.
    served.server.SetStation(R"({"image":"other.bin"})");
    EXPECT_NE(client.StreamUntil("other.bin").find("event: station"), std::string::npos);
}

// A client that takes none of what the stream sends: the station's calls
// never wait for it, other clients are served, and it is closed once a write
// has waited for it too long. The server holds two connections here, so that
// a third is served only once the stalled one is closed: were the stalled
// client to read, to see its end, the write would complete.
TEST(WebServerTimeout, AClientThatNeverReadsIsClosedAndStallsNothing) {
    WebServerLimits limits = Limits(60s, kShort, 60s);
    limits.connections = 2;
    TimedServer served(limits);
    // More than the socket buffers on both ends hold, so that the stream's
    // first write cannot complete.
    const std::string filler(128 * 1024, 'x');
    for (std::size_t unit = 0; unit < 64; ++unit) {
        served.server.SetUnit(unit, R"({"filler":")" + filler + R"("})");
    }
    WebClient stalled(served.server.Port(), 4096);
    stalled.Send(RawRequest("GET", "/events", served.Host()));
    WebClient other(served.server.Port());
    other.Send(RawRequest("GET", "/", served.Host()));
    std::optional<WebResponse> page = other.Response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result_int(), 200u);

    for (int change = 0; change < 20'000; ++change) {
        served.server.SetUnit(64, R"({"change":)" + std::to_string(change) + "}");
    }
    other.Send(RawRequest("GET", "/", served.Host()));
    page = other.Response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result_int(), 200u);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    unsigned status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        WebClient third(served.server.Port());
        third.Send(RawRequest("GET", "/", served.Host()));
        const std::optional<WebResponse> answer = third.Response();
        // Until the stalled stream is closed, a client is refused: with a
        // 503, or unanswered while earlier refusals still linger.
        status = answer ? answer->result_int() : 0;
        EXPECT_TRUE(status == 200 || status == 503 || status == 0) << status;
    }
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(stalled.ClosedWithin(10s));
}

}  // namespace
