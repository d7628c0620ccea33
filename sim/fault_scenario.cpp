/*
 * Turns scenario texts into Fault values and then picks, answer by answer, the fault that strikes.
 * ParseFault cuts a text at its commas: the first piece goes to ParseName, which resets the Fault
 * and sets its answer and kind, and the later pieces go to ParseOption, which checks them against
 * that answer. Two tables, kAnswers and kKinds, hold the names the parser accepts. FaultPlan keeps
 * parsed faults in their given order with running counters, and Strike advances those counters, so
 * it is to be called once per answer.
 */
#include "sim/fault_scenario.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "sim/parse_error.h"

namespace {

// The byte count decides whether "partial" and "split" make sense for the answer.
struct AnswerName {
    Answer answer;
    std::string_view name;
    std::size_t bytes;  // length of the answer on the wire
};
// Wake has no name: it is only faulted as "no-wake".
constexpr std::array<AnswerName, 12> kAnswers{{
    {Answer::Beacon, "beacon", 1},
    {Answer::Syn, "syn", 3},
    {Answer::Dat, "dat", 3},
    {Answer::Version, "version", 2},
    {Answer::EchoAck, "echo-ack", 1},
    {Answer::UpdateAnswer, "update-answer", 3},
    {Answer::Rdy, "rdy", 3},
    {Answer::CountEcho, "count-echo", 4},
    {Answer::AfterCount, "after-count", 1},
    {Answer::IndexAck, "index-ack", 1},
    {Answer::BlockAck, "block-ack", 1},
    {Answer::EndAck, "end-ack", 1},
}};

struct KindName {
    FaultKind kind;
    std::string_view name;
};
// Matched as "-NAME" at the end of a scenario. None of these names contains a hyphen, so at most
// one can match and their order does not matter.
constexpr std::array<KindName, 8> kKinds{{
    {FaultKind::Missing, "missing"},
    {FaultKind::Wrong, "wrong"},
    {FaultKind::Nak, "nak"},
    {FaultKind::Partial, "partial"},
    {FaultKind::Split, "split"},
    {FaultKind::Late, "late"},
    {FaultKind::Dead, "dead"},
    {FaultKind::Stray, "stray"},
}};

// Longer than the host's 50 ms gap between the bytes of one read, so the
// parts reach the host in separate reads.
constexpr std::uint32_t kDefaultSplitGapMs = 60;

// The answers' names, separated by commas; when `indent` is given, in lines
// of at most 80 columns that start with it.
std::string AnswerList(std::string_view indent = {}) {
    std::string list;
    // The first line gets no indent here: the caller has already written a lead of the same width,
    // such as the ten columns of "  ANSWER  " in the help.
    std::size_t column = indent.size();
    for (const AnswerName& a : kAnswers) {
        if (!list.empty()) {
            list += ",";
            ++column;
            // The comma is already counted, the 1 is the space, and stopping at 79 leaves column
            // 80 for a comma after the name. With an indent of 10, "count-echo" ends at 77 and its
            // comma at 78; 78 + 1 + 11 is over 79, so "after-count" opens a new line.
            if (!indent.empty() && column + 1 + a.name.size() > 79) {
                list += '\n';
                list += indent;
                column = indent.size();
            } else {
                list += " ";
                ++column;
            }
        }
        list += a.name;
        column += a.name.size();
    }
    return list;
}

// Reads decimal or 0x-prefixed hex and demands that the whole text be used, so "12x", "-1" and an
// empty text fail. A bare "0x" stays decimal and fails at the x. The range is that of Number: 256
// fails for a std::uint8_t. *value may be overwritten even when the result is false.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// "times=N", "from=N" or "block=K", after the scenario's name.
bool ParseOption(std::string_view scenario, std::string_view option, Fault* fault,
                 std::string* error) {
    // Without a '=', the whole option becomes the key and the value stays empty, so "times" alone
    // is reported as lacking its number.
    const std::size_t eq = option.find('=');
    const std::string_view key = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : option.substr(eq + 1);
    std::uint32_t number = 0;
    if (key != "times" && key != "from" && key != "block") {
        return ParseFailure(error, "unknown option '" + std::string(option) + "' in fault '" +
                                       std::string(scenario) +
                                       "': the options are times=N, from=N and block=K");
    }
    if (!ParseNumber(value, &number)) {
        return ParseFailure(error, "option '" + std::string(option) + "' in fault '" +
                                       std::string(scenario) + "' needs a whole number, as in " +
                                       std::string(key) + "=2");
    }
    if (key == "times") {
        // In a Fault, times 0 means no limit, so a 0 let through here would strike every time.
        if (number == 0) {
            return ParseFailure(error, "times=0 in fault '" + std::string(scenario) +
                                           "' would never strike; leave the option out to strike "
                                           "every time");
        }
        fault->times = number;
        return true;
    }
    if (key == "from") {
        if (number == 0) {
            return ParseFailure(error, "from=0 in fault '" + std::string(scenario) +
                                           "': answers are counted from 1");
        }
        fault->from = number;
        return true;
    }
    // Relies on ParseName having set the answer already. "silent" and "no-wake" fail here too,
    // since their answers are Beacon and Wake.
    if (fault->answer != Answer::IndexAck && fault->answer != Answer::BlockAck) {
        return ParseFailure(error, "block=K in fault '" + std::string(scenario) +
                                       "' applies only to index-ack and block-ack");
    }
    // Besides being outside the count, 0 would wrap to the largest std::uint32_t in the
    // subtraction below.
    if (number == 0) {
        return ParseFailure(error, "block=0 in fault '" + std::string(scenario) +
                                       "': blocks are counted from 1, as kelvane-cli counts them");
    }
    // The device counts its blocks from 0.
    fault->block = number - 1;
    return true;
}

// "ANSWER-KIND[:ARG]", or one of the whole-device names.
bool ParseName(std::string_view scenario, std::string_view name, Fault* fault, std::string* error) {
    const std::size_t colon = name.find(':');
    const std::string_view head = name.substr(0, colon);
    // Keeps "no colon" apart from "a colon with nothing after it": "syn-wrong" gets the default
    // byte, while "syn-wrong:" is refused because its empty argument is no number.
    const std::optional<std::string_view> arg =
        colon == std::string_view::npos ? std::nullopt
                                        : std::optional<std::string_view>(name.substr(colon + 1));
    const auto noArgument = [&](std::string_view what) {
        return arg ? ParseFailure(error, "fault '" + std::string(scenario) +
                                             "': " + std::string(what) + " takes no ':' argument")
                   : true;
    };
    if (head == "silent") {
        *fault = Fault{};
        // The answer stays at its default, Beacon, so "silent" gives the same Fault as
        // "beacon-dead".
        fault->kind = FaultKind::Dead;
        return noArgument("silent");
    }
    if (head == "no-wake") {
        *fault = Fault{};
        // The kind stays at its default, Missing: the waking is what does not happen.
        fault->answer = Answer::Wake;
        return noArgument("no-wake");
    }
    // The kind is sought from the end because answer names contain hyphens themselves:
    // "update-answer-late" must split into "update-answer" and "late". The size test demands at
    // least one character before the hyphen, so "-late" is no match, and it keeps the index below
    // from wrapping.
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const KindName& k) {
        return head.size() > k.name.size() + 1 && head.ends_with(k.name) &&
               head[head.size() - k.name.size() - 1] == '-';
    });
    if (kind == kKinds.end()) {
        return ParseFailure(error,
                            "unknown fault '" + std::string(scenario) +
                                "': expected ANSWER-FAULT such as syn-late:250, or silent, or "
                                "no-wake (see --help)");
    }
    // For "block-ack-nak" this keeps 13 - 3 - 1 = 9 characters, "block-ack".
    const std::string_view answerName = head.substr(0, head.size() - kind->name.size() - 1);
    const auto answer = std::find_if(kAnswers.begin(), kAnswers.end(),
                                     [&](const AnswerName& a) { return a.name == answerName; });
    if (answer == kAnswers.end()) {
        return ParseFailure(error, "unknown answer '" + std::string(answerName) + "' in fault '" +
                                       std::string(scenario) + "'; the answers are " +
                                       AnswerList());
    }
    *fault = Fault{};
    fault->answer = answer->answer;
    fault->kind = kind->kind;
    // Each kind has its own rule for the argument: required for late, optional for split, stray
    // and wrong, refused for the others. Only the cases that break go on to the length check after
    // the switch.
    switch (kind->kind) {
        case FaultKind::Late:
            if (!arg || !ParseNumber(*arg, &fault->ms)) {
                return ParseFailure(error, "fault '" + std::string(scenario) +
                                               "' needs its delay in ms, as in " +
                                               std::string(head) + ":250");
            }
            return true;
        case FaultKind::Split:
            // Set first, so that an argument, when there is one, replaces it.
            fault->ms = kDefaultSplitGapMs;
            if (arg && !ParseNumber(*arg, &fault->ms)) {
                return ParseFailure(error, "fault '" + std::string(scenario) +
                                               "' takes a gap in ms, as in " + std::string(head) +
                                               ":60");
            }
            break;
        case FaultKind::Stray:
            if (answer->answer == Answer::Beacon) {
                return ParseFailure(
                    error, "fault '" + std::string(scenario) + "': the beacon cannot be stray");
            }
            [[fallthrough]];
        case FaultKind::Wrong:
            if (arg) {
                // The type sets the limit: ParseNumber refuses 256 or 0x100 as out of range.
                // Without an argument wrongByte stays empty, which stands for the kind's default.
                std::uint8_t value = 0;
                if (!ParseNumber(*arg, &value)) {
                    return ParseFailure(error,
                                        "fault '" + std::string(scenario) +
                                            "' takes a byte from 0 to 255 (or 0x00 to 0xFF)");
                }
                fault->wrongByte = value;
            }
            return true;
        default:
            if (!noArgument(kind->name)) {
                return false;
            }
            break;
    }
    // The first byte of a one-byte answer is the whole answer, so partial would change nothing,
    // and split would have no earlier part to separate.
    if ((kind->kind == FaultKind::Partial || kind->kind == FaultKind::Split) && answer->bytes < 2) {
        return ParseFailure(error,
                            "fault '" + std::string(scenario) + "': " + std::string(answer->name) +
                                " is a single byte and cannot be " + std::string(kind->name));
    }
    return true;
}

}  // namespace

// Stops at the first problem. The full text goes along to both helpers so that messages can quote
// it. For "syn-late:250,times=1", ParseName gets "syn-late:250" and ParseOption gets "times=1".
std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
    const std::size_t comma = text.find(',');
    Fault fault;
    if (!ParseName(text, text.substr(0, comma), &fault, error)) {
        return std::nullopt;
    }
    std::string_view options =
        comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Runs once per option, and not at all without a comma. A trailing comma leaves an empty
    // option, which ParseOption refuses as unknown. When an option is repeated, the last one
    // holds.
    while (comma != std::string_view::npos) {
        const std::size_t next = options.find(',');
        if (!ParseOption(text, options.substr(0, next), &fault, error)) {
            return std::nullopt;
        }
        if (next == std::string_view::npos) {
            break;
        }
        options.remove_prefix(next + 1);
    }
    // Checked after all options are read, because times is known only then. It covers "silent" as
    // well as "beacon-dead".
    if (fault.answer == Answer::Beacon && fault.kind == FaultKind::Dead && fault.times != 0) {
        ParseFailure(error, "fault '" + std::string(text) +
                                "' silences the device for good; times=N "
                                "does not apply");
        return std::nullopt;
    }
    return fault;
}

// Only the answer names come from a table. The kinds, their defaults and the 60 ms gap are written
// out here, so a change to kKinds or kDefaultSplitGapMs needs the same change in this text.
std::string FaultGrammarHelp() {
    return "Fault scenarios: ANSWER-FAULT[:ARG][,times=N][,from=N][,block=K],\n"
           "                 or silent, or no-wake[,times=N]\n"
           "  ANSWER  " +
           AnswerList("          ") +
           "\n"
           "  FAULT   missing       the answer is not sent\n"
           "          wrong[:BYTE]  its first byte is BYTE (default: that byte inverted)\n"
           "          nak           a NAK (0x15) is sent instead\n"
           "          partial       only its first byte is sent\n"
           "          split[:MS]    its last byte follows the rest MS ms later (default 60)\n"
           "          late:MS       it is sent MS ms late\n"
           "          dead          the device falls silent for good instead\n"
           "          stray[:BYTE]  BYTE goes out just before it (default 0x00)\n"
           "  times=N   strike only the first N such answers (default: every one)\n"
           "  from=N    leave the first N-1 such answers alone (end-ack,from=2: not the\n"
           "            version query's, but the download's after it)\n"
           "  block=K   strike only answers about block K, counted from 1 as kelvane-cli\n"
           "            counts them (index-ack, block-ack)\n"
           "  silent    the device never sends anything and ignores the host\n"
           "  no-wake   the device goes on beaconing after the three WAKE bytes\n"
           "  A block index or block refused by nak or wrong is expected again, as the host\n"
           "  resends it; after any other fault the device goes on as if it had answered.\n"
           "  When several faults fit an answer, the first one given strikes.\n"
           "  Examples: syn-late:250,times=1  count-echo-missing,times=4\n"
           "            block-ack-nak,times=4  after-count-nak  index-ack-dead,block=3\n"
           "            beacon-wrong,times=1\n";
}

// The order is kept because Strike gives the earlier fault precedence.
FaultPlan::FaultPlan(std::vector<Fault> faults) {
    for (Fault& fault : faults) {
        m_faults.push_back({std::move(fault)});
    }
}

// The pointer leads into m_faults, so it is good only while this plan exists and is not assigned
// to.
const Fault* FaultPlan::Strike(Answer answer, std::optional<std::uint32_t> block) {
    for (Armed& armed : m_faults) {
        const Fault& f = armed.fault;
        // A spent fault steps aside, so a later one for the same answer can take over.
        const bool spent = f.times != 0 && armed.struck >= f.times;
        // A fault bound to a block also passes over answers that come without a block number.
        if (f.answer != answer || spent || (f.block && f.block != block)) {
            continue;
        }
        // Counts before comparing: with from=2 the first fitting answer makes seen 1 and is let
        // go, the second makes it 2 and is struck. An answer struck by an earlier fault never gets
        // here, so it does not count for the later ones.
        if (++armed.seen < f.from) {
            continue;
        }
        ++armed.struck;
        return &f;
    }
    return nullptr;
}

// Looks at what was configured, not at the counters: a spent fault still counts, and asking uses
// nothing up.
bool FaultPlan::Has(Answer answer, FaultKind kind) const {
    return std::any_of(m_faults.begin(), m_faults.end(), [&](const Armed& armed) {
        return armed.fault.answer == answer && armed.fault.kind == kind;
    });
}
