#pragma once
// The door an image goes through before any device is woken, the same for
// `download` and for each unit of `station`: a regular file (a folder, FIFO,
// device or socket is refused from its name, never opened), short enough for a
// download to count its blocks (judged from its size, before any read), and
// read whole as one moment's bytes.

#include <optional>
#include <string>

#include "cli/reports/exchange_report.h"

struct ImageRefusal {
    FailedStep step = FailedStep::imageUnreadable;  // or notAnImage, for its length
    std::string message;  // one line: the path, what is wrong, and what to do
};

// Refuses what a download cannot send from a look at the name alone.
std::optional<ImageRefusal> LookAtImage(const std::string& path);

struct ImageBytes {
    std::string bytes;
    std::string sha256;
};

// Looks, then reads the image whole into `image`. `command` names what to run
// again once nothing writes to a file that changed while it was read ("the
// download").
std::optional<ImageRefusal> ReadImage(const std::string& path, const std::string& command,
                                      ImageBytes& image);
