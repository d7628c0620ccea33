#pragma once
// Reads and writes on a non-blocking port, ended by the Win32 serial time-out
// rules. The waits run against deadlines on a monotonic clock, recomputed after
// every wake-up, so a signal or an early wake-up never stretches or cuts short a
// read. The port and its clock sit behind a small interface so that the rules
// can be driven by a test's own clock.

#include <cstddef>
#include <cstdint>

#include "platform/comm_api.h"

class NonBlockingPort {
  public:
    virtual ~NonBlockingPort() = default;
    // Microseconds on a clock that never goes backwards.
    virtual std::uint64_t NowMicros() = 0;
    // Moves what can be moved at once: a byte count, or -1 with errno set (EAGAIN:
    // nothing now). A read that returns 0 means the line was hung up.
    virtual long ReadSome(std::uint8_t* dst, std::size_t count) = 0;
    virtual long WriteSome(const std::uint8_t* src, std::size_t count) = 0;
    // Waits until the port may be read (or written), for at most `micros`, or
    // without limit when `micros` is negative. 1 ready, 0 time out, -1 with errno.
    virtual int WaitReadable(std::int64_t micros) = 0;
    virtual int WaitWritable(std::int64_t micros) = 0;
};

// A read of `count` bytes ends when they have all come; or, once a byte came,
// when more than ReadIntervalTimeout ms pass without the next one; or when
// ReadTotalTimeoutMultiplier x count + ReadTotalTimeoutConstant ms have passed
// since it began. A zero interval, or a zero multiplier and constant, leaves that
// rule out. *received counts the bytes delivered. False (errno set) when the port
// failed, which is never reported as a time-out.
bool TimedRead(NonBlockingPort& port, const CommTimeouts& timeouts, std::uint8_t* dst,
               std::uint32_t count, std::uint32_t* received);

// A write of `count` bytes ends when all are written or when
// WriteTotalTimeoutMultiplier x count + WriteTotalTimeoutConstant ms have passed.
bool TimedWrite(NonBlockingPort& port, const CommTimeouts& timeouts, const std::uint8_t* src,
                std::uint32_t count, std::uint32_t* written);
