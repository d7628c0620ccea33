#pragma once
// Text in a JSON report or record: null where the program knows nothing
// (an empty text, or none at all).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

inline nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

inline nlohmann::ordered_json TextOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
