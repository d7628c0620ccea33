#pragma once
// Named faults of the device, parsed from short texts such as "syn-late:250"
// or "block-ack-nak,times=4": each names one of the device's answers and how
// it goes wrong. The emulator takes them on its command line; tests build
// them from the same texts, so a failing case can be replayed by hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every answer the device gives, in the order of the exchanges. Wake is the
// device's waking on the host's three WAKE bytes; it sends nothing, but it
// can be refused like an answer ("no-wake").
enum class Answer : std::uint8_t {
    Beacon,        // BEACON while waiting
    Wake,          // leaving the wait on three WAKE bytes
    Syn,           // echo of "SYN"
    Dat,           // "DAT", the answer to "VFW"
    Version,       // the two version bytes
    EchoAck,       // ACK of the host's version echo
    UpdateAnswer,  // 'N', 'U', 0x80, the answer to "UFW"
    Rdy,           // "RDY"
    CountEcho,     // the count header, echoed
    AfterCount,    // the byte after the host's ACK of the count header
    IndexAck,      // ACK of a block index
    BlockAck,      // ACK of a block
    EndAck,        // ACK of "END"
};

enum class FaultKind : std::uint8_t {
    Missing,  // the answer is not sent
    Wrong,    // its first byte is replaced
    Nak,      // a NAK goes out instead
    Partial,  // only its first byte goes out
    Split,    // its last byte follows the rest after a gap
    Late,     // it goes out late
    Dead,     // the device falls silent for good instead
    Stray,    // a stray byte goes out just before it
};

struct Fault {
    Answer answer = Answer::Beacon;
    FaultKind kind = FaultKind::Missing;
    // Wrong: the replacement, default its inverse; Stray: the extra byte, default 0x00.
    std::optional<std::uint8_t> wrongByte;
    std::uint32_t ms = 0;                // Late: the delay; Split: the gap
    std::uint32_t times = 0;             // how many such answers it strikes; 0: all
    std::uint32_t from = 1;              // the first such answer it strikes, counted from 1
    std::optional<std::uint32_t> block;  // only answers about this block, from 0 (block=K is K-1)
};

// One scenario text as a fault, or nullopt with a message in *error that says
// what is wrong and what is expected.
std::optional<Fault> ParseFault(std::string_view text, std::string* error);

// The grammar of scenario texts, for a program's --help.
std::string FaultGrammarHelp();

// The faults of one device, with the count of how often each has struck.
class FaultPlan {
  public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<Fault> faults);

    // The fault that strikes this answer now (the first listed that applies),
    // counted as used; nullptr when the answer goes out as it should.
    const Fault* Strike(Answer answer, std::optional<std::uint32_t> block = {});
    bool Has(Answer answer, FaultKind kind) const;

  private:
    struct Armed {
        Fault fault;
        std::uint32_t seen = 0;  // answers it applied to, struck or not
        std::uint32_t struck = 0;
    };
    std::vector<Armed> m_faults;
};
