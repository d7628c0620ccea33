#pragma once
// What a download of an image would leave out, said before it starts.

#include <cstdint>
#include <string>
#include <vector>

// One sentence for each thing a download of the image at `path`, `length`
// bytes long, would not do as its maker meant: payload after the last whole block.
std::vector<std::string> ImageDownloadWarnings(const std::string& path, std::uint32_t length);
