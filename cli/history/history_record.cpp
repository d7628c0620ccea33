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
