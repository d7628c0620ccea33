#pragma once
// The check that an image is the file the user meant, by the SHA-256 they
// named, before any device is woken: the same words for `download` and
// `station`.

#include <optional>
#include <string>

// Why the image at `path`, whose SHA-256 is `actual` (lowercase hex), is not
// the one `expected` names (hex in either case), given with `option`
// ("--sha256"); nullopt when it is.
std::optional<std::string> ImageDigestProblem(const std::string& path, const std::string& actual,
                                              const std::string& expected,
                                              const std::string& option);
