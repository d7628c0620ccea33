/*
 * Checks one image file and prints what a download would make of it. RunCheckCommand has
 * CheckImageTrailer judge the file, then LengthOfCheckedFile takes the length from the same CFile
 * and closes it, and the report is built from those two results. The report goes to out, while
 * warnings and the reason for a fault go to err, so a program reading the report meets nothing but
 * its key and value lines.
 */
#include "cli/check_command.h"

#include <cstdint>
#include <optional>

#include "firmware/image_check.h"
#include "firmware/image_layout.h"
#include "firmware/version.h"
#include "framework/file.h"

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
    // Reached only by a value outside the enumeration; with no default label the compiler can
    // point out an enumerator the switch forgot.
    return "?";
}

const char* FaultReason(CFile::Fault fault) {
    switch (fault) {
        case CFile::notFound:
            return "no such file; check the path";
        case CFile::accessDenied:
            return "permission denied; check the file's permissions";
        case CFile::inUse:
            return "another program has it open; close it there and try again";
        case CFile::notAFile:
            return "it is not a regular file";
        case CFile::tooLong:
            return "it is 4 GiB or longer, far too long for an image";
        case CFile::noFault:
        case CFile::ioError:
            break;
    }
    return "the system reported an error while reading it; check the disk, or copy the image "
           "elsewhere and try again";
}

// The length as the check saw it; none when the file did not open or has no
// 32-bit length.
std::optional<std::uint32_t> LengthOfCheckedFile(CFile& file, ImageCheckOutcome outcome) {
    if (outcome == IMG_OPEN_FAILED) {
        return std::nullopt;
    }
    const std::uint32_t length = file.GetLength();
    file.Close();
    // The fault is looked at after the length was asked for and the file closed, so a fault left
    // by either step drops the length.
    if (file.GetFault() != CFile::noFault) {
        return std::nullopt;
    }
    return length;
}

void WarnAboutDownload(const std::string& path, std::uint32_t length, std::ostream& err) {
    const std::uint32_t unsent = UnsentPayloadBytes(length);
    if (unsent > 0) {
        err << "kelvane-cli: warning: the last " << unsent << " payload bytes of '" << path
            << "' lie after its last whole " << kImageBlockSize
            << "-byte block, and a download never sends them; rebuild the image so that its "
               "length is a multiple of "
            << kImageBlockSize << '\n';
    }
    const std::uint32_t blocks = ImageBlockCount(length);
    // The warning shows the count cut to 16 bits: 65540 blocks would be announced as 65540 &
    // 0xFFFF = 4.
    if (blocks > kMaxDownloadBlockCount) {
        err << "kelvane-cli: warning: '" << path << "' has " << blocks << " blocks, more than the "
            << kMaxDownloadBlockCount << " a download can count; the device would be told "
            << (blocks & 0xFFFF)
            << " and the block numbers would wrap; an image must be shorter than 16 MiB\n";
    }
}

}  // namespace

int RunCheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "kelvane-cli: check takes one image path\nusage: kelvane-cli check IMAGE\n";
        return 2;
    }
    const std::string& path = args.front();
    CFile file;
    std::uint16_t version = 0;
    const ImageCheckOutcome outcome = CheckImageTrailer(file, path.c_str(), version);
    const std::optional<std::uint32_t> length = LengthOfCheckedFile(file, outcome);

    out << "outcome: " << ImageCheckOutcomeName(outcome) << '\n';
    // The number is printed for a valid image alone; any other outcome prints the placeholder
    // text, whatever version holds.
    out << "version: " << (outcome == IMG_VALID ? VersionText(version) : kNoVersionText) << '\n';
    if (length) {
        out << "length: " << *length << '\n';
        out << "blocks: " << ImageBlockCount(*length) << '\n';
        // A file that is no image has no trailer to send.
        const TrailerSent sent =
            outcome == IMG_NOT_IMAGE ? TrailerSent::none : TrailerSentByDownload(*length);
        out << "trailer_sent: " << TrailerSentName(sent) << '\n';
    } else {
        // The same three keys follow in either case, so a reader of the report finds each one even
        // when the length is not known.
        out << "length: unknown\nblocks: unknown\ntrailer_sent: unknown\n";
    }

    // The warnings are about a download, so a file that is not a valid image gets none.
    if (outcome == IMG_VALID && length) {
        WarnAboutDownload(path, *length, err);
    }
    if (file.GetFault() != CFile::noFault) {
        err << "kelvane-cli: cannot check '" << path << "': " << FaultReason(file.GetFault())
            << '\n';
    }
    return outcome == IMG_VALID ? 0 : 1;
}
