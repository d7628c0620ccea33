#pragma once
// The two checks of a firmware image file: the full trailer check, which the
// dialog runs when an image is chosen, and the shorter magic check, which the
// download runs just before it sends the file.
//
// Each opens the file through the caller's CFile and leaves it in the state that
// its outcome names below; the caller closes it where it is left open. An error
// of the system while seeking or reading is reported as IMG_OPEN_FAILED, with
// the file closed, since the position is then unknown. A file of 4 GiB or more is
// IMG_NOT_IMAGE: no image can be that long.

#include <cstdint>

#include "framework/file.h"

enum ImageCheckOutcome {
    IMG_VALID,        // an image; the file is open at offset 0
    IMG_OPEN_FAILED,  // it could not be opened or read; nothing is open
    IMG_NOT_IMAGE,    // too short for the check, or a wrong magic; the file is open
    IMG_BAD_VERSION,  // trailer check only: right magic, version 0 or above 9999; open
};

const char* ImageCheckOutcomeName(ImageCheckOutcome outcome);

// Reads the 6-byte trailer. With IMG_VALID, version is the image's version; with
// any other outcome it is 0. Every outcome but IMG_OPEN_FAILED leaves the file
// at offset 0.
ImageCheckOutcome CheckImageTrailer(CFile& file, const char* path, std::uint16_t& version);

// Reads the file's last four bytes into buffer[0..3], where they stay, and
// compares them with the magic; the version is not looked at. buffer is the
// download's all-zero block buffer: bytes a short read does not deliver stay 0
// and fail the comparison. With IMG_VALID, blockCount is the file length shifted
// right by 8; with any other outcome it is 0.
ImageCheckOutcome CheckImageMagic(CFile& file, const char* path, std::uint8_t* buffer,
                                  std::uint32_t& blockCount);
