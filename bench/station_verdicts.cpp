/*
 * Turns the history lines a station wrote into totals: one pass over the stream parses a JSON
 * record a line, counts the units by result and by failed step, and adds up their durations and
 * the blocks they sent. Shortfall then words those counts through Counts. Nothing is kept between
 * calls, so each read starts from zero.
 */
#include "bench/station_verdicts.h"

#include <nlohmann/json.hpp>

namespace {

std::string Counts(const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [word, count] : counts) {
        text += (text.empty() ? "" : ", ") + word + " " + std::to_string(count);
    }
    return text;
}

}  // namespace

StationVerdicts ReadStationVerdicts(std::istream& history, std::uint32_t imageBlocks) {
    StationVerdicts verdicts;
    std::string line;
    while (std::getline(history, line)) {
        // With exceptions turned off, a broken line yields a discarded value, which is no object
        // and so is skipped.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) {
            continue;
        }
        const auto result = record.find("result");
        if (result == record.end() || !result->is_string() || *result == "started") {
            continue;
        }
        ++verdicts.ended;
        const std::string word = *result;
        if (word == "verified") {
            ++verdicts.verified;
        } else {
            ++verdicts.results[word];
        }
        const auto duration = record.find("duration_s");
        if (duration != record.end() && duration->is_number()) {
            verdicts.downloadSeconds += duration->get<double>();
        }
        const auto step = record.find("failed_step");
        if (step != record.end() && step->is_string()) {
            ++verdicts.failedSteps[step->get<std::string>()];
        }
        if (word != "failed" && word != "interrupted") {
            verdicts.blocksSent += imageBlocks;
            continue;
        }
        const auto block = record.find("failed_block");
        if (block != record.end() && block->is_number_unsigned() &&
            block->get<std::uint64_t>() > 0) {
            // Block numbers count from 1: a unit that stopped at block 5 sent 4 blocks, and a
            // failed_block of 0 adds nothing.
            verdicts.blocksSent += static_cast<double>(block->get<std::uint64_t>() - 1);
        }
    }
    return verdicts;
}

std::string Shortfall(const StationVerdicts& verdicts) {
    const std::string results = Counts(verdicts.results);
    const std::string steps = Counts(verdicts.failedSteps);
    return steps.empty() ? results : results + " (" + steps + ")";
}
