/*
 * Serves the page's assets and its stream of events over HTTP from one thread of its own. The
 * caller's changes go into the state under a mutex and share a wake, which has each stream send
 * what changed since its last send. A connection is a session that reads a request, answers and
 * reads the next, until it becomes a stream or closes; its pending handlers keep it alive by
 * shared pointers. Start binds and fills in the address before the thread runs; Finish has that
 * thread close the sessions, then joins it.
 */
#include "station/web/web_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "station/web/station_state.h"
#include "station/web/web_access.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// A request's bounds: what a browser sends for this page fits well within.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 1024;
// One request and the start of the next, pipelined behind it.
constexpr std::size_t kReadBufferLimit = 2 * (kHeaderLimit + kBodyLimit);
// An accept that failed (no descriptors left) is tried again after this, not
// at once over and over.
constexpr std::chrono::milliseconds kAcceptPause{100};
// The least time between two sends of the changes: a unit changes with each
// block, dozens of times a second, and a page needs far fewer updates than
// that (each send carries every part changed since the last).
constexpr std::chrono::milliseconds kSendInterval{100};

// A page that reconnects does so after a second.
constexpr std::string_view kStreamStart = "retry: 1000\n\n";
constexpr std::string_view kHeartbeat = ":\n\n";

class Session;

// Everything on the server's thread but the state, which the station's
// thread sets under `mutex`.
struct Server {
    Server(std::function<const PageAsset*(std::string_view)> findAsset, std::function<void()> stop,
           WebServerLimits bounds)
        : assets(std::move(findAsset)), onStop(std::move(stop)), limits(bounds) {}

    bool Start(const std::string& address, std::uint16_t port, std::string& problem);
    bool Bind(const tcp::endpoint& endpoint, error_code& ec);
    void Accept();
    void OnAccept(error_code ec, tcp::socket socket);
    void Wake();
    void SendChanges();
    void Closed(Session& session, bool refused);
    void BeginFinish(std::chrono::milliseconds grace);
    std::vector<std::shared_ptr<Session>> Sessions() const;

    // The first change to find no wake pending posts one; those that follow only alter the state
    // until SendChanges clears the mark, so twenty changes within one pause cost one send. Before
    // Start a change is stored without a wake, and still reaches the streams, as each begins with
    // every part set.
    template <typename Change>
    void Set(Change change) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            change(state);
            wake = running && !wakePending;
            wakePending = wakePending || wake;
        }
        if (wake) {
            asio::post(io, [this] { Wake(); });
        }
    }

    const std::function<const PageAsset*(std::string_view)> assets;
    const std::function<void()> onStop;
    const WebServerLimits limits;

    // Set by Start, before the thread starts.
    std::string token;  // none on a loopback bind
    std::string cookieName;
    std::string address;
    std::uint16_t port = 0;

    // Run by one thread, so its handlers need no lock among themselves. The acceptor and timers
    // are built on it and must come after it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    asio::steady_timer sendPause{io};
    std::chrono::steady_clock::time_point lastSend;
    asio::steady_timer graceTimer{io};
    std::thread thread;
    bool started = false;
    bool finished = false;

    std::mutex mutex;
    StationState state;
    bool running = false;      // the thread takes wakes
    bool wakePending = false;  // one wake posted and not yet run

    // The server's thread only.
    std::unordered_set<std::shared_ptr<Session>> sessions;
    std::size_t serving = 0;
    std::size_t refusing = 0;
    bool finishing = false;
};

// The page's address can carry the token in its query: no-referrer keeps that address out of the
// Referer of further requests, and no-store keeps responses out of caches.
template <typename Fields>
void AddSafetyFields(http::header<false, Fields>& header) {
    header.set(http::field::cache_control, "no-store");
    header.set("X-Content-Type-Options", "nosniff");
    header.set("Referrer-Policy", "no-referrer");
    header.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
}

// Tells a malformed request, which gets an answer, from a client that closed: end_of_stream is a
// close between requests, partial_message one in the middle of a request.
bool IsHttpError(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One connection: requests one after another, until one asks for the
// stream of events, which it then keeps to the end.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Server& server, tcp::socket socket)
        : m_server(server),
          m_socket(std::move(socket)),
          m_deadline(server.io),
          m_heartbeat(server.io) {
        error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
    }

    void Serve() { ReadRequest(); }

    void Refuse() {
        Respond(http::status::service_unavailable, 11, false);
        Write(true);
    }

    // The stream sends what changed, once its last write is done.
    void Send() {
        // Nothing is lost by returning during a write: OnStreamWritten calls Send again, and
        // m_sent still marks where to go on.
        if (!m_stream || m_writing || m_lingering || m_closed) {
            return;
        }
        {
            // One lock spans the events and their number, so no change falls between the two. With
            // m_sent at 7 and the totals set as changes 8 and 9, one totals event is added and
            // m_sent becomes 9. Appended, because StartStream leaves the response header in
            // m_outgoing.
            std::lock_guard lock(m_server.mutex);
            if (m_server.state.Latest() > m_sent) {
                m_outgoing += m_server.state.EventsAfter(m_sent);
                m_sent = m_server.state.Latest();
            }
        }
        if (!m_outgoing.empty()) {
            WriteStream();
        } else if (m_finishing) {
            Linger();
        }
    }

    // The server is finishing: a stream sends what it has not yet, a
    // response in flight completes, then the connection closes.
    void Finish() {
        // Set first, because Send and OnWritten act on it. A response being written is left to
        // OnWritten, which lingers; a session waiting for a request, or lingering already, closes
        // at once.
        m_finishing = true;
        if (m_stream) {
            Send();
        } else if (!m_writing) {
            Close();
        }
    }

    // Takes effect once; handlers still to come find m_closed set and leave. Closed drops the
    // server's pointer to this session, so the caller must hold another, as the handlers do with
    // self and the server's loops with the copies from Sessions.
    void Close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        error_code ignored;
        m_socket.close(ignored);
        m_deadline.cancel();
        m_heartbeat.cancel();
        m_server.Closed(*this, m_refused);
    }

    void MarkRefused() { m_refused = true; }

  private:
    // Closes the connection unless disarmed, or armed again, before `after`.
    void ArmDeadline(std::chrono::milliseconds after) {
        // Cancelling a timer cannot recall a handler already queued with success, so each arming
        // has a number. If arming 5 expires just as the request arrives, DisarmDeadline makes the
        // count 6 and the late handler, still holding 5, does nothing.
        const std::uint64_t arming = ++m_arming;
        m_deadline.expires_after(after);
        m_deadline.async_wait([self = shared_from_this(), arming](error_code ec) {
            if (!ec && arming == self->m_arming) {
                self->Close();
            }
        });
    }
    void DisarmDeadline() {
        ++m_arming;
        m_deadline.cancel();
    }

    void ReadRequest() {
        // A parser takes one message only, so each request gets a fresh one, while m_buffer keeps
        // what was already read of the next. The deadline starts before the first byte and so also
        // bounds how long a kept connection may sit idle.
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        ArmDeadline(m_server.limits.request);
        http::async_read(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
    }

    void OnRequest(error_code ec) {
        if (m_closed) {
            return;
        }
        DisarmDeadline();
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            RespondAndClose(http::status::request_header_fields_too_large);
        } else if (ec == http::error::body_limit) {
            RespondAndClose(http::status::payload_too_large);
        } else if (IsHttpError(ec)) {
            RespondAndClose(http::status::bad_request);
        } else if (ec) {
            Close();  // the client left
        } else {
            Handle(m_parser->get());
        }
    }

    // Access is settled before the path is looked at, so a client turned away gets the same answer
    // whether or not the path exists. The views point into the request, which stays in m_parser
    // until the next ReadRequest.
    void Handle(const http::request<http::string_body>& request) {
        const std::string_view target = request.target();
        const std::string_view path = target.substr(0, target.find('?'));
        const unsigned version = request.version();
        const bool keepAlive = request.keep_alive();
        if (version != 10 && version != 11) {
            return RespondAndClose(http::status::bad_request);
        }
        bool setCookie = false;
        // Without a token the Host must name loopback; with one, the query or a cookie must carry
        // it. A token in the query is answered with the cookie, so the page's later requests need
        // no query.
        if (m_server.token.empty()) {
            if (!NamesLoopbackHost(request[http::field::host])) {
                return Reply(http::status::forbidden, version, keepAlive);
            }
        } else if (EqualInConstantTime(QueryValue(target, "token"), m_server.token)) {
            setCookie = true;
        } else if (!CarriesTokenCookie(request)) {
            return Reply(http::status::unauthorized, version, keepAlive);
        }

        if (path == "/events") {
            if (request.method() != http::verb::get) {
                return Reply(http::status::method_not_allowed, version, keepAlive, "GET");
            }
            return StartStream(version, setCookie);
        }
        if (path == "/stop") {
            if (request.method() != http::verb::post) {
                return Reply(http::status::method_not_allowed, version, keepAlive, "POST");
            }
            // A missing Origin reads as empty and matches no host, so a POST without one is
            // refused too.
            if (!IsSameOrigin(request[http::field::origin], request[http::field::host])) {
                return Reply(http::status::forbidden, version, keepAlive);
            }
            // Runs on the server's thread, before the answer is written, so the callback must not
            // call Finish, which joins this thread.
            m_server.onStop();
            return Reply(http::status::no_content, version, keepAlive);
        }
        if (const PageAsset* asset = m_server.assets(path)) {
            const bool head = request.method() == http::verb::head;
            if (request.method() != http::verb::get && !head) {
                return Reply(http::status::method_not_allowed, version, keepAlive, "GET, HEAD");
            }
            m_response = {http::status::ok, version};
            AddSafetyFields(m_response);
            m_response.set(http::field::content_type, asset->contentType);
            if (setCookie) {
                SetTokenCookie(m_response);
            }
            if (!head) {
                m_response.body().assign(asset->body);
            }
            // Set by hand so that HEAD, whose body is left empty, still states the length GET
            // would send.
            m_response.content_length(asset->body.size());
            m_response.keep_alive(keepAlive);
            return Write(!keepAlive);
        }
        Reply(http::status::not_found, version, keepAlive);
    }

    // A request may hold several Cookie fields, and each is tried. A field without the cookie
    // gives an empty value, which fails on its length, as the token is not empty when Handle gets
    // here.
    bool CarriesTokenCookie(const http::request<http::string_body>& request) const {
        const auto [first, last] = request.equal_range(http::field::cookie);
        for (auto field = first; field != last; ++field) {
            if (EqualInConstantTime(CookieValue(field->value(), m_server.cookieName),
                                    m_server.token)) {
                return true;
            }
        }
        return false;
    }

    // HttpOnly keeps the token from the page's scripts, and SameSite=Strict from requests that
    // other sites start.
    template <typename Fields>
    void SetTokenCookie(http::header<false, Fields>& header) const {
        header.set(http::field::set_cookie, m_server.cookieName + "=" + m_server.token +
                                                "; HttpOnly; SameSite=Strict; Path=/");
    }

    // A response of a status alone: its reason as the body, nothing from the
    // request.
    void Respond(http::status status, unsigned version, bool keepAlive,
                 std::string_view allow = {}) {
        m_response = {status, version};
        AddSafetyFields(m_response);
        if (!allow.empty()) {
            m_response.set(http::field::allow, allow);
        }
        if (status != http::status::no_content) {
            m_response.set(http::field::content_type, "text/plain; charset=utf-8");
            m_response.body() = std::string(http::obsolete_reason(status)) + "\n";
            m_response.prepare_payload();
        }
        m_response.keep_alive(keepAlive);
    }
    void Reply(http::status status, unsigned version, bool keepAlive, std::string_view allow = {}) {
        Respond(status, version, keepAlive, allow);
        Write(!keepAlive);
    }
    // After a request that could not be read, the next one cannot be found.
    void RespondAndClose(http::status status) {
        Respond(status, 11, false);
        Write(true);
    }

    void Write(bool close) {
        m_writing = true;
        ArmDeadline(m_server.limits.write);
        http::async_write(m_socket, m_response,
                          [self = shared_from_this(), close](error_code ec, std::size_t) {
                              self->OnWritten(ec, close);
                          });
    }

    // The next request is read only after this answer is out, so pipelined requests are answered
    // in order and can share one m_response.
    void OnWritten(error_code ec, bool close) {
        if (m_closed) {
            return;
        }
        DisarmDeadline();
        m_writing = false;
        if (ec) {
            Close();
        } else if (close || m_finishing) {
            Linger();
        } else {
            ReadRequest();
        }
    }

    // The response header, the retry line and the parts set so far go out as one write: the first
    // two wait in m_outgoing, and with m_sent at 0 Send adds every part. Drain starts here because
    // no request is read from now on, and its read fails when the client leaves.
    void StartStream(unsigned version, bool setCookie) {
        m_stream = true;
        http::response<http::empty_body> header{http::status::ok, version};
        AddSafetyFields(header);
        header.set(http::field::content_type, "text/event-stream");
        if (setCookie) {
            SetTokenCookie(header);
        }
        // The stream ends when the connection does.
        header.keep_alive(false);
        std::ostringstream text;
        text << header.base();
        m_outgoing = text.str();
        m_outgoing += kStreamStart;
        Drain();
        Beat();
        Send();
    }

    // The write reads m_outgoing in place, so the string must stay untouched until OnStreamWritten
    // clears it. Send and Beat keep to this by checking m_writing.
    void WriteStream() {
        m_writing = true;
        ArmDeadline(m_server.limits.write);
        asio::async_write(
            m_socket, asio::buffer(m_outgoing),
            [self = shared_from_this()](error_code ec, std::size_t) { self->OnStreamWritten(ec); });
    }

    void OnStreamWritten(error_code ec) {
        if (m_closed) {
            return;
        }
        DisarmDeadline();
        m_writing = false;
        m_outgoing.clear();
        if (ec) {
            return Close();
        }
        // Picks up what changed during the write. A slow client thus skips the states in between
        // and gets each changed part once, as it is now.
        Send();
    }

    // A beat that falls into a write is skipped, as the client is being sent something anyway;
    // otherwise m_outgoing is empty and may be overwritten.
    void Beat() {
        m_heartbeat.expires_after(m_server.limits.heartbeat);
        m_heartbeat.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->m_closed) {
                return;
            }
            if (!self->m_writing) {
                self->m_outgoing = kHeartbeat;
                self->WriteStream();
            }
            self->Beat();
        });
    }

    // Reads what the client sends and drops it, to hear it leave (a stream
    // expects nothing more) or to let it take the last response before the
    // connection closes.
    void Drain() {
        m_socket.async_read_some(asio::buffer(m_dropped),
                                 [self = shared_from_this()](error_code ec, std::size_t) {
                                     if (self->m_closed) {
                                         return;
                                     }
                                     if (ec) {
                                         return self->Close();
                                     }
                                     self->Drain();
                                 });
    }

    // Closes after the client has taken what was sent: closing at once,
    // with its request unread, would reset the connection, and a reset may
    // drop the response on the way.
    void Linger() {
        // Shutting the sending side tells the client that no more will come. Drain then reads
        // until the client closes, which closes this end, and the deadline ends the wait for one
        // that does not.
        m_lingering = true;
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        ArmDeadline(m_server.limits.request);
        // A stream has been draining since StartStream; a second read would share m_dropped with
        // the first.
        if (!m_stream) {
            Drain();
        }
    }

    Server& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::uint64_t m_arming = 0;
    asio::steady_timer m_heartbeat;
    boost::beast::flat_buffer m_buffer{kReadBufferLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    std::array<char, 512> m_dropped{};
    bool m_stream = false;
    std::uint64_t m_sent = 0;  // the state's changes up to this one are sent
    std::string m_outgoing;    // the one write in flight, or what the next begins with
    bool m_writing = false;
    bool m_finishing = false;
    bool m_lingering = false;
    bool m_refused = false;
    bool m_closed = false;
};

std::string BindProblem(const error_code& ec) {
    if (ec == asio::error::address_in_use) {
        return "the port is in use; name another with --serve ADDR:PORT, or port 0 for any free "
               "one";
    }
    if (ec == asio::error::access_denied) {
        return "this program may not use the port; name one above 1023 with --serve ADDR:PORT, "
               "or port 0 for any free one";
    }
    if (ec == boost::system::errc::address_not_available) {
        return "the address is not one of this host's; name one of its addresses with --serve "
               "ADDR:PORT (127.0.0.1 for this host alone, 0.0.0.0 for every network)";
    }
    return ec.message() + "; name another address or port with --serve ADDR:PORT";
}

// Each step runs only if those before it succeeded. After a failure the acceptor is closed again,
// since Start tries the next endpoint with the same one and it cannot be opened twice.
bool Server::Bind(const tcp::endpoint& endpoint, error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        return false;
    }
#ifdef _WIN32
    // No other program may bind this port beside us and take our clients.
    const BOOL exclusive = TRUE;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
        ec.assign(::WSAGetLastError(), asio::error::get_system_category());
    }
#else
    // A station started again at once takes its port back from the last
    // one's closing connections.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

bool Server::Start(const std::string& where, std::uint16_t wanted, std::string& problem) {
    // The port comes apart from the address, so a colon marks a numeric IPv6 address, which needs
    // brackets before a port: "::1" and 7730 give "[::1]:7730".
    const bool numericV6 = where.find(':') != std::string::npos;
    const std::string named =
        (numericV6 ? "[" + where + "]" : where) + ":" + std::to_string(wanted);
    if (started) {
        problem = "cannot serve the page on " + named + ": it is served already";
        return false;
    }
    error_code ec;
    tcp::resolver resolver(io);
    const tcp::resolver::results_type endpoints = resolver.resolve(
        where, std::to_string(wanted), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        problem = "cannot serve the page on " + named + ": no address is known for " + where +
                  "; name one of this host's addresses with --serve ADDR:PORT";
        return false;
    }
    // A name can resolve to several endpoints, and the first that binds is served. When none does,
    // the first failure is reported, not the last.
    error_code first;
    bool bound = false;
    for (const auto& entry : endpoints) {
        if (Bind(entry.endpoint(), ec)) {
            bound = true;
            break;
        }
        first = first ? first : ec;
    }
    if (!bound) {
        problem = "cannot serve the page on " + named + ": " + BindProblem(first);
        return false;
    }

    const tcp::endpoint local = acceptor.local_endpoint(ec);
    port = local.port();
    if (!local.address().is_loopback()) {
        token = MakeToken();
    }
    cookieName = TokenCookieName(port);
    std::string host = where;
    if (local.address().is_unspecified()) {
        host = asio::ip::host_name(ec);
        if (ec || host.empty()) {
            host = where;
        }
    }
    const bool v6 = host.find(':') != std::string::npos;
    address = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
    if (!token.empty()) {
        address += "?token=" + token;
    }

    started = true;
    running = true;
    // Queued before the thread starts, because io.run returns as soon as it has no work.
    Accept();
    thread = std::thread([this] {
#if defined(__linux__)
        // Named so that a look at the station's threads (top -H, ps -L) tells
        // what the page costs.
        pthread_setname_np(pthread_self(), "kv-web");
#endif
        io.run();
    });
    return true;
}

void Server::Accept() {
    acceptor.async_accept(
        [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

// Closing the acceptor ends a waiting accept with operation_aborted. Unless the server is
// finishing, another accept follows, at once or after the pause.
void Server::OnAccept(error_code ec, tcp::socket socket) {
    if (finishing || ec == asio::error::operation_aborted) {
        return;
    }
    if (ec) {
        acceptPause.expires_after(kAcceptPause);
        acceptPause.async_wait([this](error_code waited) {
            if (!waited && !finishing) {
                Accept();
            }
        });
        return;
    }
    // Past the bound, a refusal is sent while the refusals too are few;
    // beyond that the connection is closed unanswered.
    if (serving < limits.connections) {
        // With a limit of 8 and nobody leaving, the ninth to sixteenth connections get a 503 and
        // the next is closed as its socket goes out of scope. A session is in the set and counted
        // before it starts, so that Closed finds it and lowers the right count.
        auto session = std::make_shared<Session>(*this, std::move(socket));
        sessions.insert(session);
        ++serving;
        session->Serve();
    } else if (refusing < limits.connections) {
        auto session = std::make_shared<Session>(*this, std::move(socket));
        session->MarkRefused();
        sessions.insert(session);
        ++refusing;
        session->Refuse();
    }
    Accept();
}

// A copy, because Close takes sessions out of the set while callers loop over them; the copied
// pointers also keep each session alive through its turn.
std::vector<std::shared_ptr<Session>> Server::Sessions() const {
    return {sessions.begin(), sessions.end()};
}

// With the last send at 0 ms, a wake at 30 ms waits until 100 ms and one at 250 ms sends at once.
// wakePending stays set through the wait, so no second wake restarts the timer.
void Server::Wake() {
    const auto due = lastSend + kSendInterval;
    if (std::chrono::steady_clock::now() >= due) {
        return SendChanges();
    }
    sendPause.expires_at(due);
    sendPause.async_wait([this](error_code ec) {
        if (!ec) {
            SendChanges();
        }
    });
}

void Server::SendChanges() {
    {
        // Cleared before the sessions read the state, so a change made from here on posts a wake
        // of its own. Cleared after the loop, a change made behind a session's read could go
        // unsent until the next one.
        std::lock_guard lock(mutex);
        wakePending = false;
    }
    lastSend = std::chrono::steady_clock::now();
    for (const std::shared_ptr<Session>& session : Sessions()) {
        session->Send();
    }
}

void Server::Closed(Session& session, bool refused) {
    auto found =
        std::find_if(sessions.begin(), sessions.end(),
                     [&](const std::shared_ptr<Session>& s) { return s.get() == &session; });
    if (found == sessions.end()) {
        return;
    }
    sessions.erase(found);
    --(refused ? refusing : serving);
    // With the last session gone, the timer need not hold the thread for the rest of the grace.
    if (finishing && sessions.empty()) {
        graceTimer.cancel();
    }
}

// Takes away what keeps io.run busy, so that it returns and the thread ends: the acceptor, the
// timers and, through Finish, the sessions. Changes held back by sendPause are not lost, as each
// stream reads the state again in its Finish.
void Server::BeginFinish(std::chrono::milliseconds grace) {
    finishing = true;
    error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
    sendPause.cancel();
    for (const std::shared_ptr<Session>& session : Sessions()) {
        session->Finish();
    }
    // The sessions may all have closed in the loop, before the timer was set; setting it now would
    // hold the thread for nothing.
    if (sessions.empty()) {
        return;
    }
    graceTimer.expires_after(grace);
    graceTimer.async_wait([this](error_code ec) {
        if (ec) {
            return;
        }
        for (const std::shared_ptr<Session>& session : Sessions()) {
            session->Close();
        }
    });
}

}  // namespace

struct WebServer::Impl {
    Impl(std::function<const PageAsset*(std::string_view)> assets, std::function<void()> onStop,
         WebServerLimits limits)
        : server(std::move(assets), std::move(onStop), limits) {}
    Server server;
};

WebServer::WebServer(std::function<const PageAsset*(std::string_view)> assets,
                     std::function<void()> onStop, WebServerLimits limits)
    : m_impl(std::make_unique<Impl>(std::move(assets), std::move(onStop), limits)) {}

// Ends the thread if Finish was not called, since destroying a std::thread that is still joinable
// ends the program.
WebServer::~WebServer() {
    Finish(std::chrono::milliseconds(0));
}

bool WebServer::Start(const std::string& address, std::uint16_t port, std::string& problem) {
    return m_impl->server.Start(address, port, problem);
}

std::string WebServer::Address() const {
    return m_impl->server.address;
}

std::uint16_t WebServer::Port() const {
    return m_impl->server.port;
}

void WebServer::SetStation(std::string json) {
    m_impl->server.Set([&](StationState& state) { state.SetStation(std::move(json)); });
}

void WebServer::SetUnit(std::size_t index, std::string json) {
    m_impl->server.Set([&](StationState& state) { state.SetUnit(index, std::move(json)); });
}

void WebServer::SetTotals(std::string json) {
    m_impl->server.Set([&](StationState& state) { state.SetTotals(std::move(json)); });
}

void WebServer::SetSummary(std::string json) {
    m_impl->server.Set([&](StationState& state) { state.SetSummary(std::move(json)); });
}

void WebServer::Finish(std::chrono::milliseconds grace) {
    Server& server = m_impl->server;
    if (!server.started || server.finished) {
        return;
    }
    server.finished = true;
    {
        // From here on a change is stored but posts no wake. Those stored before still reach the
        // open streams, as BeginFinish has each send what it has not yet sent.
        std::lock_guard lock(server.mutex);
        server.running = false;
    }
    // Posted, not called, because the sessions belong to the server's thread.
    asio::post(server.io, [&server, grace] { server.BeginFinish(grace); });
    server.thread.join();
}
