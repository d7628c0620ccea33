#include "platform/posix/timed_io.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace {

constexpr std::uint64_t kMicrosPerMs = 1000;

using Deadline = std::optional<std::uint64_t>;

Deadline TotalDeadline(std::uint64_t start, std::uint32_t multiplier, std::uint32_t constant,
                       std::uint32_t count) {
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    // 64-bit: the largest multiplier times the largest count does not overflow.
    const std::uint64_t ms = std::uint64_t{multiplier} * count + constant;
    return start + ms * kMicrosPerMs;
}

Deadline Earlier(Deadline a, Deadline b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

// Microseconds left until `deadline`: negative for no limit, 0 when it has passed.
std::int64_t MicrosLeft(Deadline deadline, std::uint64_t now) {
    if (!deadline) {
        return -1;
    }
    return *deadline > now ? static_cast<std::int64_t>(*deadline - now) : 0;
}

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

bool TimedRead(NonBlockingPort& port, const CommTimeouts& timeouts, std::uint8_t* dst,
               std::uint32_t count, std::uint32_t* received) {
    *received = 0;
    const Deadline total = TotalDeadline(port.NowMicros(), timeouts.ReadTotalTimeoutMultiplier,
                                         timeouts.ReadTotalTimeoutConstant, count);
    Deadline interval;  // set once the first byte came
    while (*received < count) {
        const std::int64_t left = MicrosLeft(Earlier(total, interval), port.NowMicros());
        // Wait first: after a write the answer is seldom there yet, and a read
        // that finds nothing costs a call as much as the wait does. Once the
        // time is up, one last read takes what came.
        if (left != 0 && port.WaitReadable(left) < 0 && errno != EINTR) {
            return false;
        }
        const long got = port.ReadSome(dst + *received, count - *received);
        if (got > 0) {
            *received += static_cast<std::uint32_t>(got);
            if (timeouts.ReadIntervalTimeout != 0) {
                interval = port.NowMicros() + timeouts.ReadIntervalTimeout * kMicrosPerMs;
            }
            continue;
        }
        if (got == 0) {
            errno = EIO;
            return false;
        }
        if (errno != EINTR && !IsWouldBlock(errno)) {
            return false;
        }
        if (left == 0) {
            return true;
        }
    }
    return true;
}

bool TimedWrite(NonBlockingPort& port, const CommTimeouts& timeouts, const std::uint8_t* src,
                std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    const Deadline total = TotalDeadline(port.NowMicros(), timeouts.WriteTotalTimeoutMultiplier,
                                         timeouts.WriteTotalTimeoutConstant, count);
    while (*written < count) {
        const long put = port.WriteSome(src + *written, count - *written);
        if (put > 0) {
            *written += static_cast<std::uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && !IsWouldBlock(errno)) {
            return false;
        }
        const std::int64_t left = MicrosLeft(total, port.NowMicros());
        if (left == 0) {
            return true;
        }
        if (port.WaitWritable(left) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}
