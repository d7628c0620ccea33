#pragma once
// What a JSON report holds for a value the program may not know: the value, or null.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

template <typename T>
nlohmann::json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
