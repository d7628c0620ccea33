#pragma once
// What the updater's checks make of an image file, gathered in one pass for the
// diagnostics: the trailer check's outcome, why the file could not be read, its
// length, and the version as the trailer stores it, valid or not (the check
// itself keeps only a valid one).

#include <cstdint>
#include <optional>

#include "firmware/image_check.h"
#include "framework/file.h"

struct ImageFacts {
    ImageCheckOutcome outcome = IMG_OPEN_FAILED;  // of the trailer check, as the dialog runs it
    CFile::Fault fault = CFile::noFault;          // why it did not open or could not be read
    std::optional<std::uint32_t> length;  // none when it did not open, or has no 32-bit length
    std::uint16_t storedVersion = 0;      // the trailer's two version bytes; 0 when it has none
};

// Opens, reads and closes the file at path.
ImageFacts ReadImageFacts(const char* path);
