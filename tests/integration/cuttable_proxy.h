#pragma once
// A TCP relay on the loopback address between a browser and a server that a
// test can cut, as a network that drops: every connection through it closed
// and new ones refused, until it is restored on the same port.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CuttableProxy {
  public:
    // Relays to 127.0.0.1:`target` from a free port of its own.
    explicit CuttableProxy(std::uint16_t target);
    ~CuttableProxy();
    CuttableProxy(const CuttableProxy&) = delete;
    CuttableProxy& operator=(const CuttableProxy&) = delete;

    // The port it listens on; 0 when it could not.
    std::uint16_t Port() const { return m_port; }
    void Cut();
    // Whether it listens again on its port.
    bool Restore();

  private:
    struct Link;
    bool Listen();
    void Accept();
    // Runs `work` on the relay's thread, and returns once it ran there.
    void OnRelayThread(const std::function<void()>& work);

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::endpoint m_target;
    std::uint16_t m_port = 0;
    std::vector<std::weak_ptr<Link>> m_links;  // touched on the relay's thread only
    std::thread m_thread;
};
