#pragma once
// A pseudo-terminal of a given width for a child's standard error, as a user's
// terminal window would be: the child sees a terminal (isatty, TIOCGWINSZ), and
// the test reads everything written to it.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class PseudoTerminal {
  public:
    explicit PseudoTerminal(int columns);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The terminal's device for the child to open; empty when none could be made.
    const std::string& Path() const { return m_path; }
    // Everything written to it before the call, once read, with the terminal's
    // "\r\n" line ends back to the program's "\n".
    std::string Text() const;

  private:
    int m_master = -1;
    int m_slave = -1;  // held open so that the terminal lives between the child's opens
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_emptyPolls{0};  // each one saw nothing left to read
    mutable std::mutex m_mutex;
    std::string m_text;
    std::thread m_reader;  // drains the terminal, so that the child never blocks on it
};
