/*
 * Replays the calls recorded on a simulated line and judges, for one port, whether what the host
 * wrote, where it stopped and how long it waited fit its exchange with the device. Reads only
 * collect an answer; the next write, speed change, close, port listing or the end of the calls
 * judges it and moves the state on. Expect sets out a message due byte by byte, and Sent then
 * begins the wait for its answer. The verdict gathers one entry for each walk, and the first fault
 * ends the replay.
 */
#include "fuzz/host_line_check.h"

#include <algorithm>
#include <array>

#include "firmware/image_layout.h"
#include "protocol/tokens.h"

namespace {

// A state that awaits an answer is named for what is awaited and stays in place while reads come
// in; whether the answer was right is worked out only when the host acts next.
enum class State {
    idle,          // no walk under way
    listening,     // open at the walk's speed: the beacon awaited
    waking,        // WAKE written once or twice
    woken,         // three WAKE written: the port is to open at full speed
    greeting,      // open at full speed: "SYN" to come
    synEcho,       // "SYN" written
    datAnswer,     // "VFW" written
    versionBytes,  // ACK of "DAT" written
    echoAck,       // the version echoed
    updateAnswer,  // "UFW" written
    ready,         // ACK of the update answer written
    countEcho,     // a count header written
    countNak,      // a wrong echo answered with NAK: the next header to come
    verdict,       // the count header loop over: the device's byte awaited
    indexAck,      // a block index written
    checksum,      // a block written: its checksum to come
    blockAck,      // a block and its checksum written
    endAck,        // "END" written
    over,          // the exchange failed: nothing more may be written
};

// Counts the first sending too, so four repeats are allowed. It bounds the count header, each
// block index and each block separately.
constexpr int kMaxSendings = 5;

std::vector<std::uint8_t> Bytes(const Token& token) {
    return {token.begin(), token.end()};
}

// The state is carried from call to call and not set back at the end, so one object serves one
// Run.
class Replay {
  public:
    Replay(const std::string& port, const std::vector<std::uint8_t>& image, HostRun run)
        : m_port(port),
          m_run(run),
          m_image(image),
          m_blocks(ImageBlockCount(static_cast<std::uint32_t>(image.size()))) {}

    // Stops at the first fault, since the state no longer matches the host's after it. A listing
    // of the ports counts whatever port it carries; other calls count only for the port under
    // test. The end of the calls is judged like the start of a new walk, so an exchange broken off
    // there is noticed too.
    HostLineVerdict Run(const std::vector<SimCall>& calls) {
        for (const SimCall& call : calls) {
            if (!m_verdict.fault.empty()) {
                break;
            }
            m_now = call.at;
            if (call.op == "ListPorts") {
                PortsListed();
            } else if (call.port == m_port) {
                Take(call);
            }
        }
        if (m_verdict.fault.empty()) {
            EndExchange("the calls end");
        }
        return m_verdict;
    }

  private:
    // Keeps the first fault only, as one call can break several rules in turn. The exchange number
    // counts from 1, and is 0 before the first walk; the time is cut to whole milliseconds.
    void Fault(const std::string& what) {
        if (m_verdict.fault.empty()) {
            m_verdict.fault = what + " (exchange " + std::to_string(m_verdict.exchanges.size()) +
                              ", at " + std::to_string(m_now / kMs) + " ms)";
        }
    }

    void Take(const SimCall& call) {
        if (call.op == "ReadFile") {
            // Several reads in a row are one wait, timed from the first of them and bounded by the
            // count that one asked for.
            if (!m_waitStart) {
                m_waitStart = call.at;
                m_readCount = call.arg;
            }
            // An empty read leaves no answer, so m_answer is never an empty vector and its front()
            // may be read wherever it is set. Bytes of later reads in the same wait are ignored.
            if (!m_answer && !call.bytes.empty()) {
                m_answer = call.bytes;
            }
            return;
        }
        CheckWaitTime(call.at);
        if (call.op == "SetCommState") {
            Speed(call.arg);
        } else if (call.op == "WriteFile") {
            Write(call.bytes);
        } else if (call.op == "CloseHandle") {
            // A close does not end the exchange, because the host may open the port again at full
            // speed. The outcome is settled at the next listing or at the end of the calls.
            if (MustWrite()) {
                Fault("the host closed the port where the device's answer calls for a message");
            }
        }
    }

    // A wait lasts from its first read to the next call on the port that is not a read, or to the
    // next listing. A wait still open when the calls end is not measured.
    void CheckWaitTime(SimMicros at) {
        if (!m_waitStart) {
            return;
        }
        if (at - *m_waitStart > WaitBound(m_waitMs, m_readCount)) {
            Fault("a wait of " + std::to_string(m_waitMs) + " ms for " +
                  std::to_string(m_readCount) + " bytes lasted " +
                  std::to_string((at - *m_waitStart) / kMs) + " ms");
        }
        m_waitStart.reset();
    }

    // Needs a walk to have begun. The states past idle are entered only after StartWalk has added
    // an exchange, or after a fault that stops the replay.
    LineExchange& Current() { return m_verdict.exchanges.back(); }

    // Every walk for the beacon reads the system's list of ports first; the
    // walk begins with the first port it listens on (probe lists the ports
    // once more afterwards, to report those it skips).
    void PortsListed() {
        CheckWaitTime(m_now);
        EndExchange("a new walk begins");
        m_walkListed = true;
    }

    void StartWalk() {
        m_walkListed = false;
        const LineExchange next = NextJob();
        // A walk that belongs to no job is not added to the verdict.
        if (!m_verdict.fault.empty()) {
            return;
        }
        m_verdict.exchanges.push_back(next);
        // Names the step the exchange would fail at if it stopped now. Each stage passed moves it
        // on, so a host that gives up anywhere leaves the right name behind, and EndExchange
        // clears it on success.
        Current().failedStep = "no-beacon";
        // What the host's answer buffer holds when the greeting's echo comes:
        // zeros at the start of a query or a link-up, the image's magic in a
        // download, and in a query's second attempt whatever the first left.
        if (next.job == LineExchange::Job::download) {
            m_greetingBuffer = {'A', 'C', 'F'};
        } else {
            if (next.attempt == 1) {
                m_queryAnswer = {0, 0, 0};
            }
            m_greetingBuffer = m_queryAnswer;
        }
        Await(State::listening, kAnswerWaitMs);
    }

    // The job the next walk belongs to, from the jobs of the run in their order.
    LineExchange NextJob() {
        using Job = LineExchange::Job;
        LineExchange next;
        if (m_verdict.exchanges.empty()) {
            next.job = m_run == HostRun::linkUp ? Job::linkUp : Job::version;
            return next;
        }
        const LineExchange& last = Current();
        // The retry comes first, or a download run would go on to its download after a single
        // failed query. The longest download run is thus five walks: two for the version, one
        // download, and two for the version again.
        if (last.job == Job::version && last.attempt == 1 && !last.endAcknowledged) {
            next.attempt = 2;
        } else if (m_run == HostRun::download && last.job == Job::version &&
                   std::none_of(m_verdict.exchanges.begin(), m_verdict.exchanges.end(),
                                [](const LineExchange& e) { return e.job == Job::download; })) {
            next.job = Job::download;
        } else if (m_run == HostRun::download && last.job == Job::download &&
                   last.endAcknowledged) {
            next.job = Job::version;
        } else {
            Fault("the host walked for the device again after its jobs had ended");
        }
        return next;
    }

    // Judged on the whole buffer, not on the answer alone: a lone "S" passes if the buffer already
    // held "YN" in its last two places, as the host comparing its buffer would see it.
    bool GreetingEchoed() const {
        return Answered(Bytes(kTokenSyn), {m_greetingBuffer.begin(), m_greetingBuffer.end()});
    }

    // The version query's answer buffer takes each answer it waits for; the
    // next attempt's greeting meets what is left in it.
    void SettleQueryAnswer() {
        // Write comes here again for each byte of "END" while the state is still echoAck. Without
        // m_settled the old ACK would be copied over the blanks just put in the buffer.
        if (m_settled || !m_answer || m_verdict.exchanges.empty() ||
            Current().job != LineExchange::Job::version) {
            return;
        }
        std::size_t room = 0;
        switch (m_state) {
            case State::synEcho:
            case State::datAnswer:
                room = 3;
                break;
            case State::echoAck:
            case State::endAck:
                room = 1;
                break;
            default:
                return;
        }
        // An answer longer than the read's room is cut, and a shorter one leaves the old bytes
        // behind it.
        std::copy_n(m_answer->begin(), std::min(room, m_answer->size()), m_queryAnswer.begin());
        m_settled = true;
    }

    void Speed(std::uint32_t baud) {
        if (baud == kDiscoveryBaud) {
            // Only the first port after a listing starts a walk. Setting this speed again without
            // a listing means the walk moves on to another port, which is allowed only while no
            // beacon has been heard.
            if (m_walkListed) {
                StartWalk();
            } else if (m_state != State::listening) {
                Fault("the host listened for the beacon outside a walk");
            } else if (MustWrite()) {
                Fault("the host walked on from a port that gave the beacon");
            }
            Await(State::listening, kAnswerWaitMs);
        } else if (baud == kLinkBaud) {
            if (m_state != State::woken) {
                Fault("the host went to full speed without waking the device");
                return;
            }
            // Set directly and not through Await, because the host has to write "SYN" before there
            // is any answer to wait for.
            m_state = State::greeting;
            Current().failedStep = "no-greeting";
            Expect(Bytes(kTokenSyn), State::synEcho);
        } else {
            Fault("the host set the line to " + std::to_string(baud) + " baud");
        }
    }

    // The exchange under way is over: the host may not have left a message unsent.
    void EndExchange(const std::string& when) {
        if (m_verdict.exchanges.empty()) {
            return;
        }
        // Woken and greeting are asked about here and not in MustWrite, which also judges a close:
        // closing the port there is allowed, ending the exchange there is not.
        if (MustWrite() || m_state == State::greeting || m_state == State::woken) {
            Fault("the host left the exchange unfinished when " + when);
            return;
        }
        // The buffer has to take the last answer before the state goes idle, as a second attempt's
        // greeting is compared against it.
        SettleQueryAnswer();
        LineExchange& exchange = Current();
        switch (m_state) {
            case State::synEcho:
                if (GreetingEchoed()) {
                    exchange.failedStep.clear();  // linked: the link-up alone asked no more
                }
                break;
            case State::indexAck:
                exchange.failedStep = m_answer ? "index-refused" : "index-unacknowledged";
                // Blocks are reported from 1, while m_block counts from 0. No write follows this
                // last answer, so its refusal is counted here.
                exchange.block = m_block + 1;
                CountRefusal();
                break;
            case State::checksum:
            case State::blockAck:
                exchange.failedStep = m_answer ? "block-refused" : "block-unacknowledged";
                exchange.block = m_block + 1;
                CountRefusal();
                break;
            case State::endAck:
                if (m_blocks > 0 && exchange.command == LineExchange::Command::download) {
                    exchange.block = m_blocks;
                }
                // Silence counts as no acknowledgement. For a version query this decides whether
                // NextJob allows a second attempt.
                exchange.endAcknowledged = m_answer && m_answer->front() == ACK;
                if (exchange.endAcknowledged) {
                    exchange.failedStep.clear();
                } else if (exchange.command == LineExchange::Command::download) {
                    exchange.failedStep = "end-refused";
                }
                break;
            default:
                break;
        }
        m_state = State::idle;
    }

    // Whether what the device answered calls for a message the host has not sent.
    bool MustWrite() const {
        // A message begun must be finished whatever the answer was. One that is set out but not
        // begun does not count here; the state decides.
        if (m_expectAt > 0 && m_expectAt < m_expect.size()) {
            return true;
        }
        const auto first = [this] { return m_answer ? m_answer->front() : std::uint8_t{0}; };
        switch (m_state) {
            case State::listening:
                return m_answer && first() == BEACON;
            case State::waking:
            case State::countNak:
            case State::checksum:
                return true;
            case State::synEcho:
                return m_run != HostRun::linkUp && GreetingEchoed();
            case State::datAnswer:
            case State::versionBytes:
            case State::updateAnswer:
                return m_answer.has_value();
            case State::echoAck:
                return m_answer && first() == ACK;
            case State::ready:
                return m_answer && ReadyAccepted();
            case State::countEcho:
                // Silence calls for another header too, unlike the other waits, until the fifth
                // has gone out: m_failures is 4 by then, and 4 + 1 < 5 is false.
                return m_answer || m_failures + 1 < kMaxSendings;
            case State::verdict:
                return m_answer && first() != NAK;
            case State::indexAck:
            case State::blockAck:
                // Silence after an index or a block lets the host give up at once. A refusal
                // obliges it to send again, up to the fifth sending.
                return m_answer && (first() == ACK || m_failures + 1 < kMaxSendings);
            default:
                return false;
        }
    }

    // The host's buffer after the wait: `before` with the answer's bytes over it.
    std::vector<std::uint8_t> Buffer(std::vector<std::uint8_t> before) const {
        if (m_answer) {
            std::copy_n(m_answer->begin(), std::min(m_answer->size(), before.size()),
                        before.begin());
        }
        return before;
    }

    // The length is not judged apart: over three blanks, "DA" leaves a blank at the end and fails,
    // while "DATx" passes because its fourth byte finds no room.
    bool Answered(const std::vector<std::uint8_t>& want, std::vector<std::uint8_t> before) const {
        return m_answer && Buffer(std::move(before)) == want;
    }

    // Takes "RDY" at the front or after one stray byte: "RDY" gives "RDYW" and passes by the first
    // test, "xRDY" by the second. Once the buffer starts with "RD", only a "Y" after it will do.
    bool ReadyAccepted() const {
        const std::vector<std::uint8_t> b = Buffer({' ', ' ', ' ', 'W'});
        if (b[0] == 'R' && b[1] == 'D') {
            return b[2] == 'Y';
        }
        return b[1] == 'R' && b[2] == 'D' && b[3] == 'Y';
    }

    // The buffer starts as zeros, so missing zero bytes do no harm: for 5 blocks an echo of 0, 0,
    // 5 is right. For 300 blocks the fourth byte must come, as 300 is 44 + 256 * 1.
    bool EchoRight() const {
        const std::vector<std::uint8_t> b = Buffer({0, 0, 0, 0});
        return b[0] + 256 * b[1] == 0 && b[2] + 256U * b[3] == m_blocks;
    }

    std::vector<std::uint8_t> CountHeader() const {
        return {0, 0, static_cast<std::uint8_t>(m_blocks & 0xFF),
                static_cast<std::uint8_t>((m_blocks >> 8) & 0xFF)};
    }

    // Low byte first: block 300 is written as 44, 1.
    std::vector<std::uint8_t> Index() const {
        return {static_cast<std::uint8_t>(m_block & 0xFF),
                static_cast<std::uint8_t>((m_block >> 8) & 0xFF)};
    }

    // Needs m_block below m_blocks and a whole block in the image at that place. NextBlockOrEnd
    // keeps the first by turning to "END" once all blocks are through.
    std::vector<std::uint8_t> Block() const {
        const auto from = m_image.begin() + std::ptrdiff_t{m_block} * kImageBlockSize;
        return {from, from + kImageBlockSize};
    }

    std::uint8_t Checksum() const {
        std::uint8_t sum = 0;
        for (const std::uint8_t byte : Block()) {
            sum ^= byte;
        }
        return sum;
    }

    // A message of single-byte writes to come, then the state its answer is awaited in.
    void Expect(std::vector<std::uint8_t> bytes, State then) {
        m_expect = std::move(bytes);
        m_expectAt = 0;
        m_afterExpect = then;
    }

    // Forgets the last answer and any message set out, so the old answer cannot be taken for the
    // new one. The wait's clock starts at the next read, not here.
    void Await(State state, std::uint32_t waitMs) {
        m_state = state;
        m_answer.reset();
        m_settled = false;
        m_waitStart.reset();
        m_waitMs = waitMs;
        m_expect.clear();
        m_expectAt = 0;
    }

    // Records the fault and returns, so the caller runs on after a broken rule. Code behind it
    // must still check sizes before it uses the bytes.
    void Require(bool holds, const std::string& what) {
        if (!holds) {
            Fault(what);
        }
    }

    void RequireByte(const std::vector<std::uint8_t>& bytes, std::uint8_t want,
                     const std::string& what) {
        Require(bytes.size() == 1 && bytes[0] == want, what);
    }

    void Write(const std::vector<std::uint8_t>& bytes) {
        SettleQueryAnswer();
        if (m_expectAt < m_expect.size()) {
            // For "SYN" three writes of one byte are due; a single write of all three is a fault.
            RequireByte(bytes, m_expect[m_expectAt], "the host wrote another message than due");
            if (++m_expectAt == m_expect.size()) {
                Sent(m_afterExpect);
            }
            return;
        }
        const std::uint8_t first = bytes.empty() ? 0 : bytes[0];
        switch (m_state) {
            case State::listening:
                RequireByte(bytes, WAKE, "the host wrote at the walk's speed other than WAKE");
                Require(m_answer && m_answer->front() == BEACON,
                        "the host woke a port that gave no beacon");
                m_state = State::waking;
                m_wakes = 1;
                return;
            case State::waking:
                RequireByte(bytes, WAKE, "the host broke off the wake bytes");
                if (++m_wakes == 3) {
                    m_state = State::woken;
                }
                return;
            case State::synEcho:
                Require(GreetingEchoed(), "the host went on without the greeting's echo");
                // The first byte tells the two commands apart. Any byte but "U" is taken for a
                // version query, and the message check then faults it if it does not begin one.
                if (bytes.size() == 1 && first == 'U') {
                    Current().command = LineExchange::Command::download;
                    Current().failedStep = "update-refused";
                    Expect(Bytes(kTokenUfw), State::updateAnswer);
                } else {
                    Current().command = LineExchange::Command::version;
                    Current().failedStep = "no-version";
                    m_queryAnswer = {' ', ' ', ' '};
                    Expect(Bytes(kTokenVfw), State::datAnswer);
                }
                m_state = State::idle;
                // The byte in hand is already the first of the message just set out, so it is
                // passed through again to be checked and counted. The other places that call
                // Expect from a write do the same.
                Write(bytes);
                return;
            case State::datAnswer:
                Answerback(bytes, Answered(Bytes(kTokenDat), {' ', ' ', ' '}), State::versionBytes,
                           kAnswerWaitMs);
                return;
            case State::versionBytes:
                // If the device sent only one byte, only that one is compared: the second comes
                // from the host's own buffer, which is not followed here.
                Require(m_answer && bytes.size() == 2 && bytes[0] == (*m_answer)[0] &&
                            (m_answer->size() < 2 || bytes[1] == (*m_answer)[1]),
                        "the host's version echo is not what the device sent");
                if (bytes.size() == 2) {
                    // Low byte first: an echo of 0x34, 0x12 gives version 0x1234.
                    Current().version = static_cast<std::uint16_t>(bytes[0] + 256 * bytes[1]);
                }
                // Only the one byte the next read fills is blanked. If no ACK comes, the buffer
                // stays " AT" from the earlier "DAT", and a second attempt's greeting is compared
                // over that.
                m_queryAnswer[0] = ' ';
                Sent(State::echoAck);
                return;
            case State::echoAck:
                Require(m_answer && m_answer->front() == ACK, "the host went on without ACK");
                m_queryAnswer = {' ', ' ', ' '};
                Expect(Bytes(kTokenEnd), State::endAck);
                Write(bytes);
                return;
            case State::updateAnswer:
                Answerback(bytes, Answered(Bytes(kUpdateAnswer), {' ', ' ', ' '}), State::ready,
                           kAnswerWaitMs);
                // After a NAK the state is over and the step stays "update-refused".
                if (m_state == State::ready) {
                    Current().failedStep = "not-ready";
                }
                return;
            case State::ready:
                Require(m_answer && ReadyAccepted(), "the host went on without RDY");
                Current().failedStep = "count-refused";
                m_headers = 0;
                m_failures = 0;
                NextHeader(bytes);
                return;
            case State::countEcho:
                CountAnswer(bytes);
                return;
            case State::countNak:
                NextHeader(bytes);
                return;
            case State::verdict:
                Require(m_answer && m_answer->front() != NAK,
                        "the host went on after the count was refused");
                m_block = 0;
                m_failures = 0;
                NextBlockOrEnd(bytes);
                return;
            case State::indexAck:
                if (m_answer && m_answer->front() == ACK) {
                    m_failures = 0;
                    BlockData(bytes);
                } else {
                    CountRefusal();
                    Resend(bytes, [this] { Expect(Index(), State::indexAck); });
                }
                return;
            case State::checksum:
                RequireByte(bytes, Checksum(), "the host's checksum is not the block's");
                Sent(State::blockAck);
                return;
            case State::blockAck:
                if (m_answer && m_answer->front() == ACK) {
                    m_failures = 0;
                    ++m_block;
                    NextBlockOrEnd(bytes);
                } else {
                    CountRefusal();
                    // Nothing is set out for a block, which comes in one write and not byte by
                    // byte; Resend only counts the repeat, and BlockData compares the bytes.
                    Resend(bytes, [] {});
                    BlockData(bytes);
                }
                return;
            default:
                Fault("the host wrote where the exchange has no message of its");
                return;
        }
    }

    // ACK for a right answer, NAK for a wrong one, nothing for none.
    void Answerback(const std::vector<std::uint8_t>& bytes, bool right, State then,
                    std::uint32_t waitMs) {
        Require(m_answer.has_value(), "the host answered a device that said nothing");
        if (right) {
            RequireByte(bytes, ACK, "the host did not take a right answer with ACK");
            Sent(then, waitMs);
        } else {
            RequireByte(bytes, NAK, "the host did not refuse a wrong answer with NAK");
            m_state = State::over;
        }
    }

    void CountAnswer(const std::vector<std::uint8_t>& bytes) {
        if (m_answer && EchoRight()) {
            RequireByte(bytes, ACK, "the host did not take the right echo with ACK");
            Current().countAgreed = true;
            Sent(State::verdict);
        } else if (m_answer) {
            ++m_failures;
            RequireByte(bytes, NAK, "the host did not refuse a wrong echo with NAK");
            // Even after the fifth wrong echo is refused, the device's byte is awaited once more,
            // and the host may go on if that byte is not NAK.
            if (m_headers == kMaxSendings) {
                Sent(State::verdict);
            } else {
                m_state = State::countNak;
            }
        } else {
            // Silent waits and wrong echoes share this count. After five silent headers a further
            // write makes it 5 and is the fault.
            Require(++m_failures < kMaxSendings, "the host sent a sixth count header");
            NextHeader(bytes);
        }
    }

    void NextHeader(const std::vector<std::uint8_t>& bytes) {
        // Counts the headers sent, whether the one before met silence or a wrong echo.
        Require(++m_headers <= kMaxSendings, "the host sent a sixth count header");
        Expect(CountHeader(), State::countEcho);
        Write(bytes);
    }

    void NextBlockOrEnd(const std::vector<std::uint8_t>& bytes) {
        // m_block is the number of blocks acknowledged so far, so an image of no blocks goes
        // straight to "END".
        if (m_block == m_blocks) {
            Expect(Bytes(kTokenEnd), State::endAck);
        } else {
            Expect(Index(), State::indexAck);
        }
        Write(bytes);
    }

    // An answer to a block index or a block that was not ACK, if one came.
    void CountRefusal() {
        if (m_answer && m_answer->front() != ACK) {
            ++Current().refusals;
        }
    }

    template <typename Again>
    void Resend(const std::vector<std::uint8_t>& bytes, Again again) {
        Require(m_answer.has_value(), "the host sent again after no answer");
        // The first sending is not a failure, so four refusals may be followed by a repeat and the
        // fifth may not.
        Require(++m_failures < kMaxSendings, "the host sent a sixth time");
        again();
        if (!m_expect.empty()) {
            Write(bytes);
        }
    }

    void BlockData(const std::vector<std::uint8_t>& bytes) {
        Require(bytes == Block(), "the host's block is not the image's block " +
                                      std::to_string(m_block + 1) + " in one write");
        // No answer is due between the block and its checksum, so this clears the old answer
        // without starting a wait. The state makes a stop here a fault.
        m_state = State::checksum;
        m_answer.reset();
        m_expect.clear();
        m_expectAt = 0;
    }

    void Sent(State then, std::uint32_t waitMs = kAnswerWaitMs) {
        // The wait after a block is fixed here, so no caller needs to pass it.
        Await(then, then == State::blockAck ? kBlockAckWaitMs : waitMs);
    }

    // The port and the image are references and must outlive the object.
    const std::string& m_port;
    const HostRun m_run;
    const std::vector<std::uint8_t>& m_image;
    const std::uint32_t m_blocks;
    HostLineVerdict m_verdict;

    State m_state = State::idle;
    std::vector<std::uint8_t> m_expect;
    std::size_t m_expectAt = 0;
    State m_afterExpect = State::idle;
    std::optional<std::vector<std::uint8_t>> m_answer;  // the wait's first bytes
    bool m_walkListed = false;                          // the ports were listed: a walk is to begin
    bool m_settled = false;                             // m_answer is in m_queryAnswer
    std::array<std::uint8_t, 3> m_queryAnswer{};        // the version query's answer buffer
    std::array<std::uint8_t, 3> m_greetingBuffer{};     // that buffer when the echo comes
    // Empty while no wait is being timed.
    std::optional<SimMicros> m_waitStart;
    std::uint32_t m_waitMs = kAnswerWaitMs;
    std::uint32_t m_readCount = 1;
    SimMicros m_now = 0;
    int m_wakes = 0;
    int m_headers = 0;
    // Failed sendings in a row of the header, index or block now being sent; set back to 0 when
    // one is acknowledged.
    int m_failures = 0;
    std::uint32_t m_block = 0;
};

}  // namespace

// The wait itself, 10 ms for each byte asked for and 50 ms on top: 200 ms for 4 bytes may last 200
// + 40 + 50 = 290 ms.
SimMicros WaitBound(std::uint32_t waitMs, std::uint32_t count) {
    return (SimMicros{waitMs} + 10 * SimMicros{count} + 50) * kMs;
}

HostLineVerdict CheckHostLine(const std::vector<SimCall>& calls, const std::string& port,
                              const std::vector<std::uint8_t>& image, HostRun run) {
    return Replay(port, image, run).Run(calls);
}
