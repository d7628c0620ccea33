// The serial time-out rules on a virtual clock: a fake port whose far end puts
// bytes on the line at given milliseconds and whose waits move the clock.

#include "platform/posix/timed_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

namespace {

// The port's clock counts microseconds while the cases are written in milliseconds.
constexpr std::uint64_t kMs = 1000;
// In order: the longest gap between bytes, then per byte and fixed parts of the read total, then
// the same two for writes. A read of 3 bytes may take 3 * 10 + 50 = 80 ms.
constexpr CommTimeouts kLinkTimeouts{50, 10, 50, 10, 50};

// Time moves in the waits alone; reads and writes cost none. The clock after a call is therefore
// exactly how long the call waited, and no test sleeps.
class VirtualPort final : public NonBlockingPort {
  public:
    std::uint64_t now = 0;                 // microseconds
    // Must be ascending, because just the front is compared with the clock.
    std::deque<std::uint64_t> arrivals;    // when each incoming byte is there, in order
    std::deque<std::uint64_t> interrupts;  // when a signal cuts a wait short
    // Unlike an arrival it is not used up: once reached, the port stays hung up.
    std::optional<std::uint64_t> hangUp;   // when the far end goes away
    // One entry per byte; when it is empty, no further room ever comes.
    std::deque<std::uint64_t> writeRoom;   // when each outgoing byte finds room
    std::uint8_t nextValue = 1;            // incoming bytes count up from 1
    std::vector<std::uint8_t> sent;
    int reads = 0;  // ReadSome calls
    int waits = 0;  // WaitReadable calls

    std::uint64_t NowMicros() override { return now; }

    // Answers as a non-blocking read(2) does: the bytes there by now, 0 after a hang-up, or -1
    // with EAGAIN. Bytes beyond count stay queued for the next call.
    long ReadSome(std::uint8_t* dst, std::size_t count) override {
        ++reads;
        std::size_t moved = 0;
        while (moved < count && !arrivals.empty() && arrivals.front() <= now) {
            arrivals.pop_front();
            dst[moved++] = nextValue++;
        }
        if (moved > 0) {
            return static_cast<long>(moved);
        }
        // Checked after the queue, so bytes that came before the hang-up are still handed over.
        if (hangUp && *hangUp <= now) {
            return 0;
        }
        errno = EAGAIN;
        return -1;
    }

    // Takes as many bytes as have room by now, which can be fewer than count: with room at 0, 20
    // and 70 ms, a call at 0 takes one.
    long WriteSome(const std::uint8_t* src, std::size_t count) override {
        std::size_t moved = 0;
        while (moved < count && !writeRoom.empty() && writeRoom.front() <= now) {
            writeRoom.pop_front();
            sent.push_back(src[moved++]);
        }
        if (moved == 0) {
            errno = EAGAIN;
            return -1;
        }
        return static_cast<long>(moved);
    }

    // A hang-up ends the wait as a byte does. The byte itself stays queued until ReadSome takes
    // it.
    int WaitReadable(std::int64_t micros) override {
        ++waits;
        std::optional<std::uint64_t> ready;
        if (!arrivals.empty()) {
            ready = arrivals.front();
        }
        if (hangUp && (!ready || *hangUp < *ready)) {
            ready = hangUp;
        }
        return Wait(ready, micros);
    }

    int WaitWritable(std::int64_t micros) override {
        return Wait(writeRoom.empty() ? std::nullopt : std::optional(writeRoom.front()), micros);
    }

  private:
    // Returns 1 when ready, 0 on time-out, and -1 with errno set on a signal or error. Negative
    // micros means no limit.
    int Wait(std::optional<std::uint64_t> ready, std::int64_t micros) {
        // A signal wins if it comes strictly before readiness and within the limit. The sign is
        // tested first because now is unsigned, and adding a negative limit would not give a
        // deadline.
        if (!interrupts.empty() && (!ready || interrupts.front() < *ready) &&
            (micros < 0 || interrupts.front() <= now + micros)) {
            // The time may already be past; the clock must not run backwards.
            now = std::max(now, interrupts.front());
            interrupts.pop_front();
            errno = EINTR;
            return -1;
        }
        if (ready && (micros < 0 || *ready <= now + micros)) {
            now = std::max(now, *ready);
            return 1;
        }
        // Nothing can end this wait, so the test is failed and an error returned instead of
        // hanging.
        if (micros < 0) {
            ADD_FAILURE() << "waits forever for a port that stays silent";
            errno = EIO;
            return -1;
        }
        now += micros;
        return 0;
    }
};

std::deque<std::uint64_t> AtMs(const std::vector<std::uint64_t>& ms) {
    std::deque<std::uint64_t> micros;
    for (const std::uint64_t t : ms) {
        micros.push_back(t * kMs);
    }
    return micros;
}

// One read on a fresh port: what arrives when, and the count and clock time expected at its end.
struct ReadCase {
    const char* name;
    CommTimeouts timeouts;
    std::uint32_t count;
    std::vector<std::uint64_t> arrivalsMs;
    std::uint32_t received;
    std::uint64_t endsAtMs;
};

// Shown by name where a case is listed or fails.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedReadRules : public testing::TestWithParam<ReadCase> {};

TEST_P(TimedReadRules, EndsWhenTheRulesSay) {
    const ReadCase& c = GetParam();
    VirtualPort port;
    port.arrivals = AtMs(c.arrivalsMs);
    std::vector<std::uint8_t> buffer(c.count, 0);
    // A value no case expects, so a count left unset shows up even where 0 is right.
    std::uint32_t received = 99;

    EXPECT_TRUE(TimedRead(port, c.timeouts, buffer.data(), c.count, &received));

    EXPECT_EQ(received, c.received);
    EXPECT_EQ(port.now, c.endsAtMs * kMs);
    for (std::uint32_t i = 0; i < c.received; ++i) {
        EXPECT_EQ(buffer[i], i + 1) << "byte " << i;
    }
    for (std::uint32_t i = c.received; i < c.count; ++i) {
        EXPECT_EQ(buffer[i], 0) << "byte " << i << " did not come and must stay as it was";
    }
}

// The earlier of two limits ends a read. One byte at 5 of three ends at 5 + 50 = 55, before the
// total of 80; bytes at 0, 40 and 80 of four end at the total of 90, before 80 + 50. A zero
// interval or a zero total switches that limit off, and the interval starts with the first byte:
// 700 + 50 = 750.
INSTANTIATE_TEST_SUITE_P(
    LinkTimeouts, TimedReadRules,
    testing::Values(
        ReadCase{"SilentOneByteEndsAt60", kLinkTimeouts, 1, {}, 0, 60},
        ReadCase{"ByteAlreadyThereReturnsAtOnce", kLinkTimeouts, 1, {0}, 1, 0},
        ReadCase{"ByteDuringTheReadReturnsWhenItComes", kLinkTimeouts, 1, {37}, 1, 37},
        ReadCase{"SilentThreeBytesEndAt80", kLinkTimeouts, 3, {}, 0, 80},
        ReadCase{"SilentFourBytesEndAt90", kLinkTimeouts, 4, {}, 0, 90},
        ReadCase{"AllBytesEndTheReadAtTheLast", kLinkTimeouts, 3, {10, 20, 30}, 3, 30},
        ReadCase{"SilenceAfterTheFirstByteEndsAfterTheInterval", kLinkTimeouts, 3, {5}, 1, 55},
        ReadCase{"ByteAfterALongerGapIsLeftForTheNextRead", kLinkTimeouts, 3, {0, 51}, 1, 50},
        ReadCase{"GapsWithinTheIntervalRunIntoTheTotal", kLinkTimeouts, 4, {0, 40, 80}, 3, 90},
        ReadCase{"FiveQueuedReadOfThreeTakesThree", kLinkTimeouts, 3, {0, 0, 0, 0, 0}, 3, 0},
        ReadCase{"NoIntervalRuleWaitsForTheTotal", {0, 10, 50, 0, 0}, 3, {0}, 1, 80},
        ReadCase{"IntervalOnlyWaitsForTheFirstByte", {50, 0, 0, 0, 0}, 2, {700}, 1, 750},
        ReadCase{"NoRulesWaitForEveryByte", {0, 0, 0, 0, 0}, 2, {10, 5000}, 2, 5000}),
    [](const testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

TEST(TimedRead, FiveSentThreeReadLeavesTwoForTheNextRead) {
    VirtualPort port;
    port.arrivals = AtMs({0, 0, 0, 0, 0});
    std::uint8_t first[3] = {};
    std::uint8_t second[3] = {};
    std::uint32_t received = 0;

    // Values count up from 1 across reads, so the second read must begin with 4.
    ASSERT_TRUE(TimedRead(port, kLinkTimeouts, first, 3, &received));
    ASSERT_EQ(received, 3u);
    ASSERT_TRUE(TimedRead(port, kLinkTimeouts, second, 3, &received));

    EXPECT_EQ(received, 2u);
    EXPECT_EQ(second[0], 4);
    EXPECT_EQ(second[1], 5);
}

// Every call on a port is a trip into the kernel, and on a paced line the
// answer is never there yet when the read begins.
TEST(TimedRead, AnAnswerStillToComeCostsOneWaitAndOneRead) {
    struct Case {
        const char* what;
        std::uint32_t count;
        std::vector<std::uint64_t> arrivalsMs;
        int waits;
        int reads;
    };
    // The wait has to come before the first read: a read at time 0 would find nothing and make the
    // first case cost two reads.
    const Case cases[] = {
        {"one byte later", 1, {20}, 1, 1},
        {"four bytes together later", 4, {20, 20, 20, 20}, 1, 1},
        {"two bytes a millisecond apart", 2, {20, 21}, 2, 2},
        {"nothing: the time-out, then one last look", 1, {}, 1, 2},
    };
    for (const Case& c : cases) {
        VirtualPort port;
        port.arrivals = AtMs(c.arrivalsMs);
        std::uint8_t buffer[4] = {};
        std::uint32_t received = 0;
        ASSERT_TRUE(TimedRead(port, kLinkTimeouts, buffer, c.count, &received)) << c.what;
        EXPECT_EQ(received, c.arrivalsMs.size()) << c.what;
        EXPECT_EQ(port.waits, c.waits) << c.what;
        EXPECT_EQ(port.reads, c.reads) << c.what;
    }
}

TEST(TimedRead, SignalsDoNotStretchTheWait) {
    VirtualPort port;
    // The wait is cut at 20 and 45 and must resume with what is left, 40 and then 15 ms. Starting
    // afresh after each signal would end at 105.
    port.interrupts = AtMs({20, 45});
    std::uint8_t byte = 0;
    std::uint32_t received = 0;

    EXPECT_TRUE(TimedRead(port, kLinkTimeouts, &byte, 1, &received));

    EXPECT_EQ(received, 0u);
    EXPECT_EQ(port.now, 60 * kMs);
}

TEST(TimedRead, HangUpIsAFailureNotATimeOut) {
    VirtualPort port;
    port.arrivals = AtMs({0});
    port.hangUp = 10 * kMs;
    std::uint8_t buffer[3] = {};
    std::uint32_t received = 0;

    // With no interval and a fixed total of 5000 ms, nothing but the hang-up can end this read at
    // 10 ms.
    EXPECT_FALSE(TimedRead(port, {0, 0, 5000, 0, 0}, buffer, 3, &received));

    // ReadSome reports the hang-up as 0 without touching errno, so TimedRead has to supply EIO.
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(received, 1u) << "the byte that came before the hang-up is delivered";
    EXPECT_EQ(port.now, 10 * kMs) << "a failed port does not wait out the time-out";
}

struct WriteCase {
    const char* name;
    std::uint32_t count;
    std::vector<std::uint64_t> roomMs;  // when each byte finds room
    std::uint32_t written;
    std::uint64_t endsAtMs;
};

// Shown by name where a case is listed or fails.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedWriteRules : public testing::TestWithParam<WriteCase> {};

TEST_P(TimedWriteRules, EndsWhenTheRulesSay) {
    const WriteCase& c = GetParam();
    VirtualPort port;
    port.writeRoom = AtMs(c.roomMs);
    std::vector<std::uint8_t> data(c.count);
    for (std::uint32_t i = 0; i < c.count; ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    std::uint32_t written = 99;

    // Running out of time still counts as success; the short count tells the caller.
    EXPECT_TRUE(TimedWrite(port, kLinkTimeouts, data.data(), c.count, &written));

    EXPECT_EQ(written, c.written);
    EXPECT_EQ(port.now, c.endsAtMs * kMs);
    // What went out must be the first bytes of the data, in order, with none repeated after a
    // partial write.
    EXPECT_EQ(port.sent, std::vector<std::uint8_t>(data.begin(), data.begin() + c.written));
}

// Writes have a total but no gap limit: four bytes get 4 * 10 + 50 = 90 ms, so the write lasts
// until 90 although nothing moved after 0, and room at 91 comes too late.
INSTANTIATE_TEST_SUITE_P(
    LinkTimeouts, TimedWriteRules,
    testing::Values(WriteCase{"RoomForAllWritesAtOnce", 3, {0, 0, 0}, 3, 0},
                    WriteCase{"RoomLaterWaitsForIt", 3, {0, 20, 70}, 3, 70},
                    WriteCase{"NoRoomEndsAfterTenPerBytePlus50", 3, {}, 0, 80},
                    WriteCase{"PartlyWrittenReportsWhatWentOut", 4, {0, 0, 91}, 2, 90}),
    [](const testing::TestParamInfo<WriteCase>& param) { return param.param.name; });

}  // namespace
