#include "cli/history/history_record.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "cli/history/history_file.h"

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

// Keeps the top level's "id", "time" and "result" strings as the parser goes,
// and nothing else. A key given twice counts as the DOM does: its last value.
class KeyFields : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::string id;
    std::string time;
    std::string result;

    bool null() override { return Value(nullptr); }
    bool boolean(bool) override { return Value(nullptr); }
    bool number_integer(number_integer_t) override { return Value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return Value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return Value(nullptr); }
    bool string(string_t& value) override { return Value(&value); }
    bool binary(binary_t&) override { return Value(nullptr); }
    bool start_object(std::size_t) override {
        m_topLevelIsObject = m_topLevelIsObject || m_depth == 0;
        Value(nullptr);
        ++m_depth;
        return m_topLevelIsObject;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        Value(nullptr);
        ++m_depth;
        return m_depth > 1;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool key(string_t& name) override {
        if (m_depth == 1) {
            m_key = name;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value at the top level: the field's text, or empty when it is no string.
    bool Value(const std::string* text) {
        if (m_depth == 1) {
            std::string* field = m_key == "id"       ? &id
                                 : m_key == "time"   ? &time
                                 : m_key == "result" ? &result
                                                     : nullptr;
            if (field != nullptr) {
                *field = text != nullptr ? *text : "";
            }
        }
        return true;
    }

    int m_depth = 0;
    bool m_topLevelIsObject = false;
    std::string m_key;
};

}  // namespace

const std::string& HistoryRecord::Unit() const {
    return !usbSerial.empty() ? usbSerial : !location.empty() ? location : port;
}

const std::string& HistoryRecord::VersionTold() const {
    return !versionAfter.empty() ? versionAfter : versionBefore;
}

std::string LocalIsoTimestamp(std::time_t time) {
    const std::tm local = LocalTime(time);
    // A system that cannot turn the moment into local time leaves the day 0.
    if (local.tm_mday == 0) {
        return "";
    }
    const long long asUtc =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    const long long offset = asUtc - static_cast<long long>(time);
    // No zone is more than a day from UTC.
    const int minutes = static_cast<int>(std::llabs(offset) / 60 % (24 * 60));
    char text[64] = {};
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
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

std::optional<HistoryLineKey> ParseHistoryLineKey(const std::string& line) {
    KeyFields fields;
    if (!nlohmann::json::sax_parse(line, &fields) || fields.result.empty() ||
        !ParseUtcTimestamp(fields.time)) {
        return std::nullopt;
    }
    return HistoryLineKey{std::move(fields.id), std::move(fields.result)};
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
    parsed.host = TextOf(record, "host");
    parsed.port = TextOf(record, "port");
    parsed.usbSerial = TextOf(record, "usb_serial");
    parsed.location = TextOf(record, "location");
    parsed.versionBefore = TextOf(record, "version_before");
    parsed.versionAfter = TextOf(record, "version_after");
    parsed.image = TextOf(record, "image");
    parsed.imageSha256 = TextOf(record, "image_sha256");
    parsed.imageVersion = TextOf(record, "image_version");
    parsed.result = result;
    parsed.failedStep = TextOf(record, "failed_step");
    parsed.failedMessage = TextOf(record, "failed_message");
    const auto block = record.find("failed_block");
    if (block != record.end() && block->is_number_unsigned() &&
        block->get<std::uint64_t>() <= UINT32_MAX) {
        parsed.failedBlock = block->get<std::uint32_t>();
    }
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
