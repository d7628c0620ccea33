#pragma once
// The device's end of a pseudo-terminal: the master, non-blocking, plus the
// slave held open (and never read) so that the master never sees a hangup
// between the host's opens and the line settings the host made persist.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class PtyLine {
  public:
    // A new pseudo-terminal in raw mode, or nullopt with the system's reason in *error.
    static std::optional<PtyLine> Open(std::string* error);

    PtyLine(PtyLine&& other) noexcept;
    PtyLine& operator=(PtyLine&&) = delete;
    PtyLine(const PtyLine&) = delete;
    ~PtyLine();

    // The slave's name under /dev, such as "pts/3".
    const std::string& Name() const { return m_name; }
    int MasterFd() const { return m_master; }
    // The speed the host set on its end, in baud; 0 when it is not a standard rate.
    std::uint32_t LineSpeed() const;
    // Up to `size` bytes the host wrote; 0 when there are none now, -1 on an error.
    long Read(std::uint8_t* buffer, std::size_t size);
    // False when the byte could not go out (the host's input queue is full).
    bool Write(std::uint8_t value);
    // A host marks its end for its use alone (TIOCEXCL) and clears the mark
    // as it closes. One that was killed cannot, and on a pseudo-terminal the
    // mark outlives it (the kernel clears it on a real port's last close):
    // every later open would be refused as in use. Clears a mark no host
    // holds any more; true when it did.
    bool ReleaseAbandonedMark();

  private:
    PtyLine(int master, int slave, std::string name);

    int m_master;
    int m_slave;
    std::string m_name;
};
