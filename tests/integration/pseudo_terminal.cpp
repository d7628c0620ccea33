/*
 * Opens a pseudo-terminal pair, sets its size and drains the master end on a thread into a text
 * under a mutex. If a step of the setup fails, the path stays empty and no thread starts. The
 * count of empty polls ties the two sides together: Text waits for it to advance before it copies
 * what was read.
 */
#include "tests/integration/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal(int columns) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        return;
    }
    const char* name = ptsname(m_master);
    if (name == nullptr) {
        return;
    }
    m_slave = open(name, O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (m_slave < 0 || ioctl(m_master, TIOCSWINSZ, &size) != 0) {
        return;
    }
    m_path = name;
    m_reader = std::thread([this] {
        char chunk[4096];
        for (;;) {
            pollfd ready{m_master, POLLIN, 0};
            if (poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN) != 0) {
                const ssize_t got = read(m_master, chunk, sizeof chunk);
                if (got > 0) {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_text.append(chunk, static_cast<std::size_t>(got));
                    // Back to poll without a look at m_stop: the thread ends only after a round
                    // that read nothing.
                    continue;
                }
            }
            ++m_emptyPolls;
            if (m_stop) {
                return;
            }
        }
    });
}

PseudoTerminal::~PseudoTerminal() {
    m_stop = true;
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_slave >= 0) {
        close(m_slave);
    }
    if (m_master >= 0) {
        close(m_master);
    }
}

std::string PseudoTerminal::Text() const {
    // Two empty polls after this point: the second began after all that was
    // written before the call had reached the terminal.
    const unsigned start = m_emptyPolls;
    // Sleeps for about a second in all at most. With `start` at 7 it goes on at 9.
    for (int i = 0; i < 200 && m_reader.joinable() && m_emptyPolls - start < 2; ++i) {
        usleep(5000);
    }
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        text = m_text;
    }
    // Only the terminal's own '\r' goes: a program's "\r\n" arrives as "\r\r\n" and comes out as
    // "\r\n" again.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}
