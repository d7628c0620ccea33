#include "cli/history/history_record.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar,
// as the C library's timegm counts them, which not every system has.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned monthFromMarch = month > 2 ? month - 3 : month + 9;
    const unsigned dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

std::string TextOf(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

const std::string& HistoryRecord::Unit() const {
    return !usbSerial.empty() ? usbSerial : !location.empty() ? location : port;
}

std::optional<std::time_t> ParseUtcTimestamp(const std::string& text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    char zone = 0;
    int consumed = 0;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c%n", &year, &month, &day, &hour,
                    &minute, &second, &zone, &consumed) != 7 ||
        consumed != 20 || zone != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const long long days = DaysFromCivil(year, month, day);
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

void MarkNoEndRecorded(HistoryRecord& record) {
    record.result = "interrupted";
    record.failedStep = kNoEndRecordedStep;
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(record.line, nullptr, false);
    line["result"] = record.result;
    line["failed_step"] = record.failedStep;
    record.line = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<HistoryRecord> ParseHistoryLine(const std::string& line) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) {
        return std::nullopt;
    }
    const std::optional<std::time_t> time = ParseUtcTimestamp(TextOf(record, "time"));
    const std::string result = TextOf(record, "result");
    if (!time || result.empty()) {
        return std::nullopt;
    }
    HistoryRecord parsed;
    parsed.line = line;
    parsed.id = TextOf(record, "id");
    parsed.time = *time;
    parsed.port = TextOf(record, "port");
    parsed.usbSerial = TextOf(record, "usb_serial");
    parsed.location = TextOf(record, "location");
    parsed.versionBefore = TextOf(record, "version_before");
    parsed.versionAfter = TextOf(record, "version_after");
    parsed.image = TextOf(record, "image");
    parsed.imageSha256 = TextOf(record, "image_sha256");
    parsed.result = result;
    parsed.failedStep = TextOf(record, "failed_step");
    const auto retries = record.find("retries");
    if (retries != record.end() && retries->is_number_unsigned()) {
        parsed.retries = retries->get<std::uint32_t>();
    }
    const auto duration = record.find("duration_s");
    if (duration != record.end() && duration->is_number()) {
        parsed.durationSeconds = duration->get<double>();
    }
    return parsed;
}
