/*
 * Sends request text unchanged over a blocking loopback socket, and reads answers with
 * asynchronous Beast reads on a private io_context, so that a read can be given up when its time
 * ends. The read buffer is kept between calls, since bytes of the next message may arrive along
 * with the one being read. For a stream, StreamHeader has to come first: it makes the parser that
 * StreamUntil goes on filling, while m_streamTaken marks how much of the body was already handed
 * out.
 */
#include "tests/unit/station/web_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <functional>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Runs what `start` began until it completes or `wait` ends, when it is
// cancelled. Whether it completed, with `ec` its result.
template <typename Start>
bool RunFor(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds wait,
            error_code& ec, Start start) {
    bool done = false;
    start([&](error_code result, std::size_t) {
        done = true;
        ec = result;
    });
    // A context that ran out of work stays stopped, and run_for would return at once without this
    // restart.
    io.restart();
    io.run_for(wait);
    const bool completed = done;
    if (!completed) {
        // The handler writes to this frame's locals, so the cancelled operation must run to its
        // end before they go. `completed` was taken before, so the handler setting `done` now does
        // not turn a timeout into a success.
        error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
    }
    return completed;
}

}  // namespace

std::string RawRequest(std::string_view method, std::string_view target, std::string_view host,
                       std::string_view fields) {
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    if (!host.empty()) {
        request.append("Host: ").append(host).append("\r\n");
    }
    request.append(fields).append("\r\n");
    return request;
}

WebClient::WebClient(std::uint16_t port, int receiveBuffer) {
    error_code ec;
    m_socket.open(tcp::v4(), ec);
    // The buffer size is set before connecting, since it bears on the window that TCP negotiates
    // in the handshake.
    if (!ec && receiveBuffer > 0) {
        m_socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    if (!ec) {
        m_socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    }
    m_connected = !ec;
}

void WebClient::Send(std::string_view bytes) {
    error_code ignored;
    asio::write(m_socket, asio::buffer(bytes), ignored);
}

std::optional<WebResponse> WebClient::Response(bool toHead, std::chrono::milliseconds wait) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    // A HEAD's answer may give a Content-Length with no body after it; without the skip the parser
    // would wait for those bytes.
    parser.skip(toHead);
    error_code ec;
    if (!RunFor(m_io, m_socket, wait, ec,
                [&](auto done) { http::async_read(m_socket, m_buffer, parser, done); }) ||
        ec) {
        return std::nullopt;
    }
    return parser.release();
}

std::optional<WebResponse> WebClient::StreamHeader(std::chrono::milliseconds wait) {
    m_stream.emplace();
    // A stream may run on without end, so the parser's default cap on a body is lifted.
    m_stream->body_limit(boost::none);
    m_streamTaken = 0;
    error_code ec;
    if (!RunFor(m_io, m_socket, wait, ec,
                [&](auto done) { http::async_read_header(m_socket, m_buffer, *m_stream, done); }) ||
        ec) {
        return std::nullopt;
    }
    WebResponse header;
    header.base() = m_stream->get().base();
    return header;
}

std::string WebClient::StreamUntil(std::string_view text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Only what came since the last look, and the end of what came before
    // that `text` may have begun in, is searched again.
    std::size_t searched = m_streamTaken;
    const auto arrived = [&] {
        const std::string& body = m_stream->get().body();
        // With 10 bytes taken, 20 searched and a `text` of 5, the search starts at 15. With only
        // 10 searched it starts at 10: the max keeps it out of what was already returned, and the
        // subtraction from going below zero.
        const std::size_t from = std::max(searched, m_streamTaken + text.size()) - text.size();
        searched = body.size();
        return std::string_view(body).substr(from).find(text) != std::string_view::npos;
    };
    error_code ec;
    while (!arrived() && !m_stream->is_done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            !RunFor(
                m_io, m_socket, left, ec,
                [&](auto done) { http::async_read_some(m_socket, m_buffer, *m_stream, done); }) ||
            ec) {
            break;
        }
    }
    // Everything unreturned is handed out, including what came after `text`, so the next call will
    // not find that again.
    std::string sent = m_stream->get().body().substr(m_streamTaken);
    m_streamTaken += sent.size();
    return sent;
}

bool WebClient::ClosedWithin(std::chrono::milliseconds wait) {
    std::array<char, 64 * 1024> chunk;
    bool closed = false;
    bool stopped = false;
    std::function<void()> readMore = [&] {
        m_socket.async_read_some(asio::buffer(chunk), [&](error_code ec, std::size_t) {
            // Without this, a read that had succeeded just before the cancel would start another,
            // and the last run() might not end.
            if (stopped) {
                return;
            }
            if (ec) {
                closed = true;
                return;
            }
            readMore();
        });
    };
    readMore();
    m_io.restart();
    m_io.run_for(wait);
    if (!closed) {
        stopped = true;
        error_code ignored;
        m_socket.cancel(ignored);
        m_io.restart();
        m_io.run();
    }
    return closed;
}

void WebClient::Close() {
    error_code ignored;
    m_socket.close(ignored);
}
