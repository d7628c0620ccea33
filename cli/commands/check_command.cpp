/*
 * Reads the facts of one image file, prints them on `out`, then judges whether a download would
 * take the file. The facts are printed before any judgement, so a file that is unreadable or
 * refused still gets its full report, with the reason on `err`. A read fault is tested first, then
 * a refusal, and warnings come last without changing the exit status.
 */
#include "cli/commands/check_command.h"

#include "cli/reports/image_warnings.h"

#include <cstdint>
#include <optional>

#include "cli/reports/image_refusal.h"
#include "firmware/image_facts.h"
#include "firmware/image_layout.h"
#include "firmware/version.h"
#include "platform/printable_text.h"

namespace {

const char* TrailerSentName(TrailerSent sent) {
    switch (sent) {
        case TrailerSent::all:
            return "all";
        case TrailerSent::part:
            return "part";
        case TrailerSent::none:
            return "none";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new one is not handled.
    return "?";
}

void PrintFacts(const ImageFacts& facts, std::ostream& out) {
    out << "outcome: " << ImageCheckOutcomeName(facts.outcome) << '\n';
    out << "version: "
        << (facts.outcome == IMG_VALID ? VersionText(facts.storedVersion) : kNoVersionText) << '\n';
    // Without a length neither blocks nor trailer can be worked out, yet the keys are still
    // printed, so a report has the same five lines every time.
    if (!facts.length) {
        out << "length: unknown\nblocks: unknown\ntrailer_sent: unknown\n";
        return;
    }
    out << "length: " << *facts.length << '\n';
    out << "blocks: " << ImageBlockCount(*facts.length) << '\n';
    // A file that is no image has no trailer to send.
    const TrailerSent sent =
        facts.outcome == IMG_NOT_IMAGE ? TrailerSent::none : TrailerSentByDownload(*facts.length);
    out << "trailer_sent: " << TrailerSentName(sent) << '\n';
}

}  // namespace

int RunCheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "kelvane-cli: check takes one image path\nusage: kelvane-cli check IMAGE\n";
        return 2;
    }
    const std::string& path = args.front();
    const ImageFacts facts = ReadImageFacts(path.c_str());
    PrintFacts(facts, out);

    if (facts.fault != CFile::noFault) {
        err << "kelvane-cli: cannot check '" << PrintableText(path)
            << "': " << FileFaultClause(facts.fault) << FileFaultAdvice(facts.fault) << '\n';
        return 1;
    }
    if (const std::optional<std::string> refusal = ImageRefusalReason(facts)) {
        err << "kelvane-cli: a download refuses '" << PrintableText(path) << "': " << *refusal
            << '\n';
        return 1;
    }
    // The length is dereferenced unchecked, so facts without one must have left through a return
    // above.
    for (const std::string& warning : ImageDownloadWarnings(path, *facts.length)) {
        err << "kelvane-cli: warning: " << warning << '\n';
    }
    return 0;
}
