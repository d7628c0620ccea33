#pragma once
// The station's page over HTTP, served on a thread of its own: the page and
// its assets, a stream of the station's state (Server-Sent Events), and a
// "Stop" that asks the station to stop as Ctrl-C does.
//
// The station's thread only sets the state's parts (Set...), which never
// waits for a client: each stream sends, when its client can take it, the
// parts that changed since it last sent, so that a slow client gets fewer,
// later messages, never a longer queue. A new or reconnected stream first
// gets every part as it stands, which is how a page catches up.
//
// On a loopback address anyone on this host may look (with a Host header
// that names the loopback interface, which a page served from elsewhere
// cannot send); on any other, every request must carry the token made at
// start (in the address printed, then in a cookie). "Stop" is a POST from
// the page's own origin.
//
// Any number of slow or hostile clients cannot slow the station: the
// connections, each request's size and each stream's pending writes are
// bounded, and a client that sends no request or takes no data in time is
// closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "station/web/page_assets.h"

// The port when --serve names none: the device's model number, above the
// ports that need privileges and below the ones systems hand out on their own.
inline constexpr std::uint16_t kDefaultServePort = 7730;

struct WebServerLimits {
    // Connections open at once; more are answered 503 and closed. Enough
    // for every browser on a line (each holds a few) with idle ones beside.
    std::size_t connections = 256;
    // From connecting, or from the last response, to a whole request.
    std::chrono::milliseconds request{10'000};
    // For each write to complete: a client that takes no data is closed.
    std::chrono::milliseconds write{10'000};
    // Between a stream's messages, a comment, so that a connection whose
    // other end is gone is found.
    std::chrono::milliseconds heartbeat{15'000};
};

class WebServer {
  public:
    // `assets` gives the page's files by path; `onStop` runs on the
    // server's thread each time the page's "Stop" is pressed.
    WebServer(std::function<const PageAsset*(std::string_view path)> assets,
              std::function<void()> onStop, WebServerLimits limits = {});
    // Finish(0) if not finished.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds `address` (a numeric IPv4 or IPv6 address or a host name) and
    // `port` (0 for one the system picks) and starts serving; once. False
    // with `problem`, one line that says what to do.
    bool Start(const std::string& address, std::uint16_t port, std::string& problem);
    // "http://127.0.0.1:7730/", with "?token=..." when one is needed; the
    // host's name for an address that means all of its interfaces. The only
    // place the token is shown.
    std::string Address() const;
    std::uint16_t Port() const;

    // The state's parts, each a JSON object on one line; safe from any
    // thread, and never waits for a client.
    void SetStation(std::string json);
    void SetUnit(std::size_t index, std::string json);
    void SetTotals(std::string json);
    void SetSummary(std::string json);

    // Stops taking connections, gives the streams up to `grace` to send the
    // parts they have not, then closes everything and joins the thread.
    // Once; later calls do nothing.
    void Finish(std::chrono::milliseconds grace);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
