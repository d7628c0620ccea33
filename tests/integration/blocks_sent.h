#pragma once
// How far each download has come, read from JSON lines as `download --json`
// and `station --json` print them: progress comes in batches, so a given
// count may never be printed on its own, only passed.

#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

// The most blocks sent any progress object says, by its unit's port (station's
// "unit_port"; "" for download's own lines, which name none).
inline std::map<std::string, int> BlocksSentByPort(const std::string& jsonLines) {
    std::map<std::string, int> sent;
    std::istringstream lines(jsonLines);
    std::string line;
    while (std::getline(lines, line)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "progress" ||
            !event.contains("blocks_sent")) {
            continue;
        }
        const std::string port = event.value("unit_port", "");
        sent[port] = std::max(sent[port], event["blocks_sent"].get<int>());
    }
    return sent;
}

// Whether `units` downloads have sent at least `blocks` blocks each.
inline bool SentAtLeast(const std::string& jsonLines, int blocks, std::size_t units = 1) {
    std::size_t far = 0;
    for (const auto& [port, sent] : BlocksSentByPort(jsonLines)) {
        far += sent >= blocks ? 1 : 0;
    }
    return far >= units;
}
