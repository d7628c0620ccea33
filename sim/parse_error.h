#pragma once
// How the scenario and noise parsers report a text they cannot take.

#include <string>
#include <utility>

// Puts `message` into *error, when the caller asked for one, and returns false.
inline bool ParseFailure(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}
