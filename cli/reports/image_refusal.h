#pragma once
// Why the updater will not download a file: the rule it breaks, as a short
// clause for a line such as "a download refuses 'fw.bin': <clause>". The
// dialog refuses a file that fails the trailer check; the download refuses one
// whose block count its 16-bit count cannot carry.

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/image_facts.h"
#include "firmware/image_layout.h"

// The longest file whose blocks a download can count.
inline constexpr std::uint64_t kLongestDownloadImage =
    (std::uint64_t{kMaxDownloadBlockCount} + 1) * kImageBlockSize - 1;

// The rule the file at path breaks ("its last four bytes are not \"ACFW\"", "it
// has 70000 blocks of 256 bytes, and a download carries at most 65535"), or
// why it could not be read ("there is no such file"); nullopt for an image a
// download takes.
std::optional<std::string> ImageRefusalReason(const std::string& path);

// The same from facts read already.
std::optional<std::string> ImageRefusalReason(const ImageFacts& facts);

// The rule a file of `length` bytes breaks by its length alone, so that it
// need not be read ("it has 70000 blocks of 256 bytes, ..."); nullopt for a
// length whose blocks a download can count.
std::optional<std::string> ImageLengthRefusal(std::uint64_t length);

// Why a file could not be opened or read, as a clause: "there is no such file".
std::string FileFaultClause(CFile::Fault fault);

// What the user can do about a file that could not be read, as "; check the
// path"; empty when the clause says it.
std::string FileFaultAdvice(CFile::Fault fault);
