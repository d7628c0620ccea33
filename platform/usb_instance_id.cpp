/*
 * Takes Windows device IDs apart as plain text, with no system call and no state. Matching is done
 * on an upper-case copy, since IDs come in either case, while a serial number is returned as it
 * was spelled. Text that does not have the expected shape gives an empty result, not an error.
 */
#include "platform/usb_instance_id.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string Upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for a negative char, which a
    // byte above 0x7F may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The parts of an instance ID: enumerator, device ID, instance.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, begin);
        // For the last part end is npos, and the huge count makes substr take all that is left.
        // Empty parts are kept, so there is always one part more than separators.
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

// Accepts upper-case digits only, so callers pass text through Upper first. "0403" builds up as 0,
// 4, 64, 1027 (0x0403).
std::optional<std::uint16_t> Hex4(const std::string& text, std::string::size_type at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::string::size_type i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// Windows makes up an instance from the device's place ("6&2c0e6f6a&0&2")
// when the device reports no serial number; a '&' never occurs in one it reports.
bool IsReportedSerial(const std::string& instance) {
    return !instance.empty() && instance.find('&') == std::string::npos;
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIdsOf(const std::string& id) {
    const std::string upper = Upper(id);
    const std::string::size_type vid = upper.find("VID_");
    if (vid == std::string::npos) {
        return std::nullopt;
    }
    // An ID may end anywhere after "VID_": compare only what is there.
    const std::string::size_type pid = vid + 8;
    // In "USB\VID_0403&PID_6001" vid is 4, pid is 12 and the product's digits start at 17. The
    // length is tested first because compare throws when its position lies beyond the end.
    if (pid + 5 > upper.size() ||
        (upper.compare(pid, 5, "&PID_") != 0 && upper.compare(pid, 5, "+PID_") != 0)) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> vendor = Hex4(upper, vid + 4);
    const std::optional<std::uint16_t> product = Hex4(upper, pid + 5);
    if (!vendor || !product) {
        return std::nullopt;
    }
    return std::make_pair(*vendor, *product);
}

std::string UsbSerialOf(const std::string& instanceId) {
    const std::vector<std::string> parts = Split(instanceId, '\\');
    // Hardware IDs have no instance part, so they yield no serial number here.
    if (parts.size() != 3) {
        return {};
    }
    const std::string enumerator = Upper(parts[0]);
    if (enumerator == "FTDIBUS") {
        // VID_0403+PID_6001+A50285BIA: the serial number, then the letter of
        // the chip's port (A for the first).
        const std::vector<std::string> fields = Split(parts[1], '+');
        if (fields.size() != 3 || !IsReportedSerial(fields[2])) {
            return {};
        }
        std::string serial = fields[2];
        // back() needs a non-empty text, which IsReportedSerial has ensured. A50285BIA becomes
        // A50285BI; a field ending in a digit stays whole.
        if (serial.back() >= 'A' && serial.back() <= 'Z') {
            serial.pop_back();
        }
        return serial;
    }
    if (enumerator == "USB" && IsReportedSerial(parts[2])) {
        return parts[2];
    }
    return {};
}

bool IsUsbInterface(const std::string& instanceId) {
    return Upper(instanceId).find("&MI_") != std::string::npos;
}

bool IsWholeUsbDevice(const std::string& instanceId) {
    // rfind from position 0 can match only at the start, so this is a prefix test; "FTDIBUS\..."
    // does not pass it.
    return Upper(instanceId).rfind("USB\\", 0) == 0 && !IsUsbInterface(instanceId);
}
