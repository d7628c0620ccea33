// The station's page server over real loopback connections: what each
// request gets, who may look and who may stop, and the stream of the
// station's state.

#include "station/web/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/host_name.hpp>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/unit/station/web_client.h"

namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// The stylesheet's body is 19 bytes long, which is the Content-Length the HEAD test expects.
const PageAsset kPageAssets[] = {
    {"/", "text/html; charset=utf-8", "<!doctype html><title>station</title>"},
    {"/station.css", "text/css; charset=utf-8", "body { margin: 0; }"},
};

// Only an exact path matches, so "/station.css/x" finds nothing and "/?echo-me-not" is found only
// if the server cuts the query off before it asks. An unknown path gives null, which the tests
// expect to become a 404.
const PageAsset* FindTestAsset(std::string_view path) {
    for (const PageAsset& asset : kPageAssets) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

// A server on an address of this host, its stops counted.
struct Served {
    // Port 0 lets the system pick a free port, so servers living at the same time do not collide;
    // tests read the chosen one from server.Port(). A failed start is recorded as a test failure
    // but does not end the test, because a fatal assertion cannot return from a constructor.
    explicit Served(const std::string& address = "127.0.0.1", WebServerLimits limits = {})
        : server(
              FindTestAsset, [this] { ++stops; }, limits) {
        std::string problem;
        started = server.Start(address, 0, problem);
        EXPECT_TRUE(started) << problem;
    }
    // This names loopback whatever address the server was bound to, which still reaches a server
    // bound to all interfaces.
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    std::string Origin() const { return "http://" + Host(); }

    // Declared before `server`, so it is ready before the stop handler can exist and is destroyed
    // after the server that holds that handler. It is atomic because the server answers while the
    // test's own thread is waiting in the client.
    std::atomic<int> stops{0};
    WebServer server;
    bool started = false;
};

// A field that is absent reads as an empty string, so a test that expects "" expects the field to
// be missing or empty.
std::string Field(const WebResponse& response, std::string_view name) {
    return std::string(response[name]);
}

// Called for refusals as well as for pages, so these four fields have to be on a 401, a 403 or a
// 503 just as on a 200. The checks are not fatal, so one call reports every field that differs.
void ExpectSafetyFields(const WebResponse& response) {
    EXPECT_EQ(Field(response, "Cache-Control"), "no-store");
    EXPECT_EQ(Field(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Field(response, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Field(response, "Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
}

// What the response carries, fields and body, as text: to find in it what
// the request held.
std::string Whole(const WebResponse& response) {
    // Going through the fields one by one takes in repeated ones too, which a lookup by name would
    // reduce to the first. The status line is not part of the text.
    std::string text;
    for (const auto& field : response) {
        text.append(field.name_string()).append(": ").append(field.value()).append("\n");
    }
    return text + response.body();
}

// One request as a line and its fields, each ending in CRLF, without the blank line that ends a
// header. An empty `allow` means that the answer should carry no Allow field.
struct RequestCase {
    const char* name;
    std::string request;  // a Host field is added for the server's port
    unsigned status;
    const char* allow;
};

TEST(WebServer, AnswersEachRequestWithItsStatusAndNothingFromTheRequest) {
    Served served;
    // Both the name and the value sit in the request, and the value holds "echo", the text looked
    // for in each answer below. Other cases put it in the path, the query or a malformed line.
    const std::string marker = "X-Marker: echo-me-not\r\n";
    const RequestCase cases[] = {
        {"the page", "GET / HTTP/1.1\r\n" + marker, 200, ""},
        {"an asset", "GET /station.css HTTP/1.1\r\n" + marker, 200, ""},
        {"an asset's head", "HEAD /station.css HTTP/1.1\r\n" + marker, 200, ""},
        {"a query is no part of the path", "GET /?echo-me-not HTTP/1.1\r\n", 200, ""},
        {"an unknown path", "GET /echo-me-not HTTP/1.1\r\n" + marker, 404, ""},
        {"an unknown path under an asset's", "GET /station.css/x HTTP/1.1\r\n", 404, ""},
        {"a POST of the page", "POST / HTTP/1.1\r\nContent-Length: 0\r\n", 405, "GET, HEAD"},
        {"a made-up method", "ECHO-ME-NOT / HTTP/1.1\r\n", 405, "GET, HEAD"},
        {"the stream deleted", "DELETE /events HTTP/1.1\r\n", 405, "GET"},
        {"a GET of stop", "GET /stop HTTP/1.1\r\n", 405, "POST"},
        {"a field without a colon", "GET / HTTP/1.1\r\nechomenot\r\n", 400, ""},
        {"no version", "GET /echo-me-not\r\n", 400, ""},
        {"a version unknown", "GET / HTTP/7.1\r\n", 400, ""},
        {"a length not a number", "POST /stop HTTP/1.1\r\nContent-Length: echo\r\n", 400, ""},
        {"fields over 8 KiB", "GET / HTTP/1.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n", 431,
         ""},
        {"a body over 1 KiB", "POST /stop HTTP/1.1\r\nContent-Length: 2000\r\n", 413, ""},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a connection of its own, so whatever the server does with it after a
        // malformed request cannot change the next case's answer.
        WebClient client(served.server.Port());
        ASSERT_TRUE(client.Connected());
        // The request line first, then the server's Host, the fields, the end.
        const std::size_t lineEnd = c.request.find("\r\n");
        std::string request = c.request.substr(0, lineEnd + 2);
        if (lineEnd != std::string::npos) {
            request += "Host: " + served.Host() + "\r\n" + c.request.substr(lineEnd + 2) + "\r\n";
        }
        // The case that announces 2000 bytes sends none of them, so its 413 has to come from the
        // Content-Length alone. A server waiting for the body would leave the client without an
        // answer until its five seconds ran out.
        client.Send(request);
        const std::optional<WebResponse> response = client.Response(c.request.starts_with("HEAD"));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
        EXPECT_EQ(Field(*response, "Allow"), c.allow);
        ExpectSafetyFields(*response);
        EXPECT_EQ(Whole(*response).find("echo"), std::string::npos) << Whole(*response);
        EXPECT_EQ(Field(*response, "Set-Cookie"), "") << "no token on a loopback bind";
    }
    // Several cases name /stop, with a wrong method, a bad length or too long a body, and none of
    // them may reach the handler.
    EXPECT_EQ(served.stops, 0);
}

TEST(WebServer, ServesAnAssetWithItsTypeAndItsHeadWithoutTheBody) {
    Served served;
    WebClient client(served.server.Port());
    // All on one connection, each sent before the one before is answered.
    client.Send(RawRequest("GET", "/station.css", served.Host()) +
                RawRequest("HEAD", "/station.css", served.Host()) +
                RawRequest("GET", "/", served.Host()));
    // Answers on one connection have to come in the order of their requests. The client's buffer
    // keeps whatever of the later ones arrives with the first.
    const std::optional<WebResponse> get = client.Response();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->result_int(), 200u);
    EXPECT_EQ(Field(*get, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(get->body(), "body { margin: 0; }");
    const std::optional<WebResponse> head = client.Response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 200u);
    // This is the length of the body the GET received: the HEAD's answer describes that body
    // without carrying it.
    EXPECT_EQ(Field(*head, "Content-Length"), "19");
    // Were the HEAD's body sent, the page's answer would not follow at once.
    const std::optional<WebResponse> page = client.Response();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result_int(), 200u);
    EXPECT_EQ(Field(*page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body(), "<!doctype html><title>station</title>");
}

struct HostCase {
    std::string host;  // none when empty
    unsigned status;
};

// A page from elsewhere whose name was pointed at this host (DNS rebinding)
// sends its own name, and must not read the station.
TEST(WebServer, OnALoopbackBindAnswersOnlyAHostThatNamesLoopback) {
    Served served;
    const std::string port = std::to_string(served.server.Port());
    // The accepted names show that the port may be left out, that case does not matter and that
    // any address starting with 127 will do. The refused ones show that the whole name counts: a
    // loopback name as a mere prefix, a last number of 256, only three numbers, or a colon with no
    // port after it are all turned away.
    const HostCase cases[] = {
        {"127.0.0.1:" + port, 200},
        {"127.0.0.1", 200},
        {"127.1.2.3:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost", 200},
        {"[::1]:" + port, 200},
        {"[::1]", 200},
        {"", 403},
        {"rebound.example:" + port, 403},
        {"rebound.example", 403},
        {"localhost.rebound.example", 403},
        {"127.0.0.1.rebound.example", 403},
        {"128.0.0.1", 403},
        {"127.0.0.256", 403},
        {"127.0.0", 403},
        {"[::2]", 403},
        {"[::1]rebound", 403},
        {"localhost:" + port + "x", 403},
        {"localhost:", 403},
    };
    // All cases share one connection, so a 403 has to leave it open for the next request.
    WebClient client(served.server.Port());
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.host);
        // For the empty host RawRequest leaves the field out altogether, and that request is
        // expected to get a 403 like a wrong name.
        client.Send(RawRequest("GET", "/", c.host));
        const std::optional<WebResponse> response = client.Response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
    }
}

// The token the address carries: "http://HOST:PORT/?token=" and 32 hex digits.
std::string TokenOf(const std::string& address) {
    // The whole address has to match, so one without a token, such as a loopback server's, gives
    // an empty string. Callers check the length or compare the address to notice that.
    std::smatch match;
    if (!std::regex_match(address, match,
                          std::regex(R"(http://[^/]+:\d+/\?token=([0-9a-f]{32}))"))) {
        return {};
    }
    // The match only points into `address`; returning it as a string makes the copy that outlives
    // it.
    return match[1];
}

TEST(WebServer, OnAnyOtherBindEveryRequestCarriesTheTokenInItsQueryOrItsCookie) {
    // Binding to all interfaces is what brings the token in; a server on loopback asks for none.
    Served served("0.0.0.0");
    const std::string token = TokenOf(served.server.Address());
    // Going on with an empty token would make the cases below meaningless, since they are built by
    // cutting and extending it, so the test ends here.
    ASSERT_EQ(token.size(), 32u) << served.server.Address();
    // Browsers do not keep cookies apart by port, so the port is part of the name. Two stations on
    // one host then do not overwrite each other's token.
    const std::string cookie = "kelvane_token_" + std::to_string(served.server.Port());
    // A name that is not loopback's would get a 403 on a loopback bind; here it is accepted and
    // the token decides.
    const std::string host = "bench3.example:" + std::to_string(served.server.Port());

    struct TokenCase {
        const char* name;
        std::string target;
        std::string fields;
        unsigned status;
        bool setsCookie;
    };
    // The token is checked before the path, so "/nothing" without one gets a 401 and not a 404. It
    // has to match in full: 31 or 33 characters are refused. Only a token in the query sets the
    // cookie, as a request that already brought the cookie does not need it again.
    const TokenCase cases[] = {
        {"no token", "/", "", 401, false},
        {"no token for the stream", "/events", "", 401, false},
        {"no token for an unknown path", "/nothing", "", 401, false},
        {"the token", "/?token=" + token, "", 200, true},
        {"the token among other values", "/?a=1&token=" + token + "&b=2", "", 200, true},
        {"the token for an asset", "/station.css?token=" + token, "", 200, true},
        {"a wrong token", "/?token=" + std::string(32, '0'), "", 401, false},
        {"a token cut short", "/?token=" + token.substr(0, 31), "", 401, false},
        {"a token too long", "/?token=" + token + "0", "", 401, false},
        {"the token under another name", "/?tok=" + token, "", 401, false},
        {"the cookie", "/station.css", "Cookie: " + cookie + "=" + token + "\r\n", 200, false},
        {"the cookie among others", "/station.css",
         "Cookie: a=1; " + cookie + "=" + token + "; b=2\r\n", 200, false},
        {"the cookie in a second field", "/",
         "Cookie: a=1\r\nCookie: " + cookie + "=" + token + "\r\n", 200, false},
        {"a wrong cookie", "/", "Cookie: " + cookie + "=" + std::string(32, 'f') + "\r\n", 401,
         false},
        {"another port's cookie", "/", "Cookie: kelvane_token_1=" + token + "\r\n", 401, false},
        {"the token as a field", "/", "Token: " + token + "\r\n", 401, false},
    };
    WebClient client(served.server.Port());
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(RawRequest("GET", c.target, host, c.fields));
        const std::optional<WebResponse> response = client.Response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
        ExpectSafetyFields(*response);
        // HttpOnly keeps the token from the page's scripts, SameSite=Strict keeps it off requests
        // that other sites start, and Path=/ has it sent for the assets, the stream and the stop
        // alike.
        EXPECT_EQ(Field(*response, "Set-Cookie"),
                  c.setsCookie ? cookie + "=" + token + "; HttpOnly; SameSite=Strict; Path=/" : "");
        if (c.status == 401) {
            // A refusal must not hand out the very token that was lacking, in a field or in the
            // body.
            EXPECT_EQ(Whole(*response).find(token), std::string::npos);
        }
    }
}

TEST(WebServer, NamesItsAddressAsABrowserWouldAskForIt) {
    Served loopback;
    EXPECT_EQ(loopback.server.Address(),
              "http://127.0.0.1:" + std::to_string(loopback.server.Port()) + "/");
    Served named("localhost");
    EXPECT_EQ(named.server.Address(),
              "http://localhost:" + std::to_string(named.server.Port()) + "/");
    Served everywhere("0.0.0.0");
    // The bind address for all interfaces is nothing a browser on another machine could ask for,
    // so the host's name stands in its place. The expected token is read out of the same address,
    // so this checks what surrounds it and not its value.
    EXPECT_EQ(everywhere.server.Address(), "http://" + boost::asio::ip::host_name() + ":" +
                                               std::to_string(everywhere.server.Port()) +
                                               "/?token=" + TokenOf(everywhere.server.Address()));

    // Made without Served, whose constructor would record a failed start as a failure; a host
    // without IPv6 should skip the rest instead.
    WebServer v6(FindTestAsset, [] {});
    std::string problem;
    if (!v6.Start("::1", 0, problem)) {
        GTEST_SKIP() << "no IPv6 loopback here: " << problem;
    }
    // The brackets keep the colons of the IPv6 address apart from the one before the port.
    EXPECT_EQ(v6.Address(), "http://[::1]:" + std::to_string(v6.Port()) + "/");
}

TEST(WebServer, SaysWhatToDoWhenItCannotServe) {
    // Stays alive through the whole test, so its port is still in use when the first case asks for
    // it.
    Served first;
    const std::string port = std::to_string(first.server.Port());
    struct StartCase {
        std::string address;
        std::uint16_t port;
        std::string problem;
    };
    // One failure each for a port in use, an address that is not this host's and a name that does
    // not resolve. The second address comes from a block reserved for documentation, and names
    // under .invalid are reserved never to resolve, so neither should work on any machine.
    const StartCase cases[] = {
        {"127.0.0.1", first.server.Port(),
         "cannot serve the page on 127.0.0.1:" + port +
             ": the port is in use; name another with --serve ADDR:PORT, or port 0 for any free "
             "one"},
        {"192.0.2.1", 0,
         "cannot serve the page on 192.0.2.1:0: the address is not one of this host's; name one "
         "of its addresses with --serve ADDR:PORT (127.0.0.1 for this host alone, 0.0.0.0 for "
         "every network)"},
        {"no-such-host.invalid", 7730,
         "cannot serve the page on no-such-host.invalid:7730: no address is known for "
         "no-such-host.invalid; name one of this host's addresses with --serve ADDR:PORT"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.address);
        WebServer server(FindTestAsset, [] {});
        std::string problem;
        EXPECT_FALSE(server.Start(c.address, c.port, problem));
        // The text is compared whole, with the address and port as they were asked for: a port of
        // 0 is told as 0.
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(WebServer, StopsOnlyForAPostFromThePagesOwnOrigin) {
    Served served;
    struct StopCase {
        const char* name;
        std::string fields;
        unsigned status;
    };
    // Scheme, host and port must all agree with the page's own, and a request without an Origin is
    // refused as well. The one accepted case comes last, so the count has to stay 0 until then.
    const StopCase cases[] = {
        {"no origin", "", 403},
        {"another site", "Origin: http://elsewhere.example\r\n", 403},
        {"another port", "Origin: http://127.0.0.1:1\r\n", 403},
        {"another scheme", "Origin: https://" + served.Host() + "\r\n", 403},
        {"a null origin", "Origin: null\r\n", 403},
        {"the page's own", "Origin: " + served.Origin() + "\r\n", 204},
    };
    WebClient client(served.server.Port());
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(RawRequest("POST", "/stop", served.Host(), c.fields + "Content-Length: 0\r\n"));
        const std::optional<WebResponse> response = client.Response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result_int(), c.status);
        ExpectSafetyFields(*response);
        // The count is read as soon as the answer is in, so the server has to call the stop
        // handler before the 204 can reach the client.
        EXPECT_EQ(served.stops, c.status == 204 ? 1 : 0);
    }
    EXPECT_EQ(served.stops, 1);
}

TEST(WebServer, StopsOnAnyOtherBindOnlyWithTheToken) {
    Served served("0.0.0.0");
    const std::string token = TokenOf(served.server.Address());
    const std::string host = "bench3.example:" + std::to_string(served.server.Port());
    // The origin is right in both requests below, so the cookie is the only difference between the
    // 401 and the 204.
    const std::string sameOrigin = "Origin: http://" + host + "\r\nContent-Length: 0\r\n";
    WebClient client(served.server.Port());
    client.Send(RawRequest("POST", "/stop", host, sameOrigin));
    std::optional<WebResponse> response = client.Response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 401u);
    EXPECT_EQ(served.stops, 0);
    const std::string cookie =
        "Cookie: kelvane_token_" + std::to_string(served.server.Port()) + "=" + token + "\r\n";
    // Sent on the connection that was just refused, which has to have stayed open.
    client.Send(RawRequest("POST", "/stop", host, cookie + sameOrigin));
    response = client.Response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 204u);
    EXPECT_EQ(served.stops, 1);
}

// One event as the stream writes it: its name, one line of data, and the blank line that tells a
// browser the event is complete. The JSON has to be a single line, since a line break in it would
// end the data field.
std::string Event(std::string_view name, std::string_view json) {
    return "event: " + std::string(name) + "\ndata: " + std::string(json) + "\n\n";
}

// Opens the stream and reads up to `until`: what it sent.
std::string OpenStream(WebClient& client, const Served& served, std::string_view until) {
    client.Send(RawRequest("GET", "/events", served.Host()));
    const std::optional<WebResponse> header = client.StreamHeader();
    if (!header) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and an empty text returned, which then fails a caller's comparison too.
        ADD_FAILURE() << "no answer to the stream's request";
        return {};
    }
    EXPECT_EQ(header->result_int(), 200u);
    EXPECT_EQ(Field(*header, "Content-Type"), "text/event-stream");
    ExpectSafetyFields(*header);
    // What this returns counts as taken, so a later StreamUntil on the same client gives only what
    // came after it.
    return client.StreamUntil(until);
}

TEST(WebServer, AStreamSendsTheWholeStateFirstThenOnlyWhatChanged) {
    Served served;
    served.server.SetStation(R"({"image":"fw.bin"})");
    // Unit 1 is set before unit 0, yet the stream below has to list them by index. All of this is
    // set before any client connects, so the server has to keep it for those that come later.
    served.server.SetUnit(1, R"({"index":1,"state":"waiting"})");
    served.server.SetUnit(0, R"({"index":0,"state":"waiting"})");
    served.server.SetTotals(R"({"words":"0 of 2 verified"})");

    WebClient client(served.server.Port());
    // The reconnect delay comes first, then the station, the units and the totals. No summary was
    // set yet, so no event may be sent for it.
    const std::string whole = "retry: 1000\n\n" + Event("station", R"({"image":"fw.bin"})") +
                              Event("unit", R"({"index":0,"state":"waiting"})") +
                              Event("unit", R"({"index":1,"state":"waiting"})") +
                              Event("totals", R"({"words":"0 of 2 verified"})");
    EXPECT_EQ(OpenStream(client, served, "0 of 2 verified"), whole);

    served.server.SetUnit(1, R"({"index":1,"state":"sending"})");
    served.server.SetTotals(R"({"words":"0 of 2 verified, 1 working"})");
    // The comparison is exact, so sending the station or the unchanged unit 0 again would fail it.
    EXPECT_EQ(client.StreamUntil("1 working"),
              Event("unit", R"({"index":1,"state":"sending"})") +
                  Event("totals", R"({"words":"0 of 2 verified, 1 working"})"));

    served.server.SetSummary(R"({"verified":2})");
    EXPECT_EQ(client.StreamUntil("verified\":2"), Event("summary", R"({"verified":2})"));

    // A page that lost its stream gets the whole state as it now stands.
    WebClient again(served.server.Port());
    // Unit 1 appears once, as "sending": a new stream gets the latest value of each part and not
    // the changes that led to it. The summary, set by now, comes last.
    EXPECT_EQ(OpenStream(again, served, "\"verified\":2"),
              "retry: 1000\n\n" + Event("station", R"({"image":"fw.bin"})") +
                  Event("unit", R"({"index":0,"state":"waiting"})") +
                  Event("unit", R"({"index":1,"state":"sending"})") +
                  Event("totals", R"({"words":"0 of 2 verified, 1 working"})") +
                  Event("summary", R"({"verified":2})"));
}

TEST(WebServer, AStreamOnAnyOtherBindTakesItsTokenFromTheCookieOrSetsIt) {
    Served served("0.0.0.0");
    served.server.SetStation(R"({"image":"fw.bin"})");
    const std::string token = TokenOf(served.server.Address());
    const std::string cookie = "kelvane_token_" + std::to_string(served.server.Port());
    WebClient byCookie(served.server.Port());
    byCookie.Send(
        RawRequest("GET", "/events", served.Host(), "Cookie: " + cookie + "=" + token + "\r\n"));
    std::optional<WebResponse> header = byCookie.StreamHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->result_int(), 200u);
    EXPECT_EQ(Field(*header, "Set-Cookie"), "");
    EXPECT_NE(byCookie.StreamUntil("fw.bin").find("event: station"), std::string::npos);

    // A second connection is needed, because the first is taken up by its open stream.
    WebClient byQuery(served.server.Port());
    byQuery.Send(RawRequest("GET", "/events?token=" + token, served.Host()));
    header = byQuery.StreamHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->result_int(), 200u);
    // The cookie has to be in the stream's header, since no field can be added once events are
    // flowing.
    EXPECT_EQ(Field(*header, "Set-Cookie"),
              cookie + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(WebServer, FinishDeliversWhatTheStreamsHaveNotSentThenCloses) {
    auto served = std::make_unique<Served>();
    served->server.SetStation(R"({"image":"fw.bin"})");
    WebClient client(served->server.Port());
    // Reads off the first state, so that the comparison below sees only what was set after it.
    OpenStream(client, *served, "fw.bin");
    // This connection never sends a request; Finish has to close it as well as the streaming one.
    WebClient idle(served->server.Port());

    served->server.SetTotals(R"({"ended":true})");
    served->server.SetSummary(R"({"verified":0})");
    // Finish waits for the client to take the last state; the client reads
    // here meanwhile.
    auto finished = std::async(std::launch::async, [&] { served->server.Finish(60s); });
    EXPECT_EQ(client.StreamUntil("verified"),
              Event("totals", R"({"ended":true})") + Event("summary", R"({"verified":0})"));
    EXPECT_TRUE(client.ClosedWithin());
    EXPECT_TRUE(idle.ClosedWithin());
    client.Close();
    finished.get();
    // Once finished, it takes no more connections, and finishing again does nothing.
    WebClient late(served->server.Port());
    // Either outcome passes: the connection is refused outright, or it is made but gets no answer.
    EXPECT_FALSE(late.Connected() && late.Response());
    served->server.Finish(60s);
    // Destroys the server here, after two calls of Finish, so that its destructor is tested on a
    // server that has already ended.
    served.reset();
}

TEST(WebServer, HoldsItsBoundOfConnectionsAndRefusesMore) {
    Served served;
    std::vector<std::unique_ptr<WebClient>> clients;
    // Served is built with the same default limits, so this loop fills every place. The vector
    // keeps the clients alive, as destroying one would close its socket and free its place.
    for (std::size_t i = 0; i < WebServerLimits{}.connections; ++i) {
        clients.push_back(std::make_unique<WebClient>(served.server.Port()));
        ASSERT_TRUE(clients.back()->Connected());
    }
    // Each of them is served.
    for (const auto& client : clients) {
        // A successful connect only shows that the system queued the connection; an answer shows
        // that the server itself took it. After this loop every place is known to be held.
        client->Send(RawRequest("GET", "/station.css", served.Host()));
        const std::optional<WebResponse> response = client->Response();
        ASSERT_TRUE(response);
        ASSERT_EQ(response->result_int(), 200u);
    }
    WebClient refused(served.server.Port());
    // The connection over the bound is still accepted, so that it can be told 503 before it is
    // closed.
    ASSERT_TRUE(refused.Connected());
    refused.Send(RawRequest("GET", "/", served.Host()));
    const std::optional<WebResponse> response = refused.Response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 503u);
    ExpectSafetyFields(*response);
    EXPECT_TRUE(refused.ClosedWithin());

    // Once one leaves, another is served in its place.
    clients.front()->Close();
    // The server learns of the closed connection in its own time, so an early try may still get a
    // 503. Each try closes its client at the end of its turn, and so does not hold a place against
    // the next.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    unsigned status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        WebClient next(served.server.Port());
        next.Send(RawRequest("GET", "/", served.Host()));
        const std::optional<WebResponse> answer = next.Response();
        // No answer counts as 0, which keeps the loop trying until the deadline.
        status = answer ? answer->result_int() : 0;
    }
    EXPECT_EQ(status, 200u);
}

}  // namespace
