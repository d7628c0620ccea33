#pragma once
// Whether a history line's "id" is one the writer makes: 32 lowercase hex digits.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

inline bool IsRecordId(const nlohmann::json& id) {
    if (!id.is_string()) {
        return false;
    }
    const std::string text = id.get<std::string>();
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
