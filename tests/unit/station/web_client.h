#pragma once
// A client of the station's page for the tests: requests written byte for
// byte (so that malformed ones can be), over a real loopback connection,
// answers read with Beast, and every wait bounded.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using WebResponse = boost::beast::http::response<boost::beast::http::string_body>;

// "METHOD TARGET HTTP/1.1", a Host field unless `host` is empty, then
// `fields` (each line ending in CRLF) and the blank line.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view host,
                       std::string_view fields = {});

class WebClient {
  public:
    // Connects to 127.0.0.1:`port`; a `receiveBuffer` above 0 makes the
    // socket's receive buffer that small, for a client slow to take data.
    explicit WebClient(std::uint16_t port, int receiveBuffer = 0);

    bool Connected() const { return m_connected; }
    void Send(std::string_view bytes);
    // The next response (to a HEAD when `toHead`: one without a body); none
    // when the connection closed or none came.
    std::optional<WebResponse> Response(bool toHead = false,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Reads a stream's header: its status and fields, with no body yet.
    std::optional<WebResponse> StreamHeader(
        std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Reads the stream until what it sent since the last call holds `text`;
    // what it sent since the last call, whether it came or not.
    std::string StreamUntil(std::string_view text,
                            std::chrono::milliseconds wait = std::chrono::seconds(5));

    // Whether the server closed the connection within `wait`; what it sent
    // meanwhile is dropped.
    bool ClosedWithin(std::chrono::milliseconds wait = std::chrono::seconds(5));
    void Close();

  private:
    bool m_connected = false;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket{m_io};
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> m_stream;
    std::size_t m_streamTaken = 0;  // of the stream's body, what StreamUntil returned
};
