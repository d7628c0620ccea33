#include "tests/integration/cuttable_proxy.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <future>

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// A browser's connection and the one made for it to the server, each side's
// bytes written to the other; when either ends, both close.
struct CuttableProxy::Link : std::enable_shared_from_this<CuttableProxy::Link> {
    explicit Link(asio::io_context& io) : browser(io), server(io) {}

    void Start() {
        Pump(browser, server, fromBrowser);
        Pump(server, browser, fromServer);
    }

    // Closing cancels the pending operations, whose handlers then call this again; the ignored
    // error makes the repeat harmless.
    void Close() {
        error_code ignored;
        browser.close(ignored);
        server.close(ignored);
    }

    // Reads once, writes all of it, then starts over, so the buffer is not refilled while still
    // being sent. The captured self keeps the referenced sockets and buffer alive.
    void Pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buffer) {
        from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                       error_code ec, std::size_t got) {
            if (ec) {
                self->Close();
                return;
            }
            asio::async_write(to, asio::buffer(buffer, got),
                              [self, &from, &to, &buffer](error_code written, std::size_t) {
                                  if (written) {
                                      self->Close();
                                      return;
                                  }
                                  self->Pump(from, to, buffer);
                              });
        });
    }

    tcp::socket browser;
    tcp::socket server;
    std::array<char, 16384> fromBrowser{};
    std::array<char, 16384> fromServer{};
};

// The work guard keeps the thread running after a cut has left nothing pending; without it
// Restore's work would wait forever.
CuttableProxy::CuttableProxy(std::uint16_t target)
    : m_work(asio::make_work_guard(m_io)),
      m_acceptor(m_io),
      m_target(asio::ip::make_address_v4("127.0.0.1"), target) {
    if (Listen()) {
        m_port = m_acceptor.local_endpoint().port();
        Accept();
    }
    m_thread = std::thread([this] { m_io.run(); });
}

CuttableProxy::~CuttableProxy() {
    // With every socket closed, the relay's thread runs out of work and ends.
    Cut();
    // Must come after Cut, which needs the thread still running.
    m_work.reset();
    m_thread.join();
}

// A failed step skips the rest and closes the acceptor, so a later call can open it again.
bool CuttableProxy::Listen() {
    error_code ec;
    m_acceptor.open(tcp::v4(), ec);
    if (!ec) {
        m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        m_acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), m_port}, ec);
    }
    if (!ec) {
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error_code ignored;
        m_acceptor.close(ignored);
    }
    return !ec;
}

void CuttableProxy::Accept() {
    auto link = std::make_shared<Link>(m_io);
    m_acceptor.async_accept(link->browser, [this, link](error_code ec) {
        if (ec) {
            return;  // cut: the acceptor closed
        }
        m_links.push_back(link);
        link->server.async_connect(m_target, [link](error_code connected) {
            if (connected) {
                link->Close();
                return;
            }
            link->Start();
        });
        // Waits for the next connection without waiting for this one to reach the server.
        Accept();
    });
}

// Must not be called on the relay's own thread, which would wait for itself. Waiting is also what
// keeps the captured references valid.
void CuttableProxy::OnRelayThread(const std::function<void()>& work) {
    std::promise<void> done;
    asio::post(m_io, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void CuttableProxy::Cut() {
    OnRelayThread([this] {
        error_code ignored;
        m_acceptor.close(ignored);
        for (const std::weak_ptr<Link>& held : m_links) {
            if (const std::shared_ptr<Link> link = held.lock()) {
                link->Close();
            }
        }
        m_links.clear();
    });
}

bool CuttableProxy::Restore() {
    bool listening = false;
    OnRelayThread([this, &listening] {
        // Port 0 means the first Listen failed, so there is no port to return to.
        listening = m_port != 0 && Listen();
        if (listening) {
            Accept();
        }
    });
    return listening;
}
