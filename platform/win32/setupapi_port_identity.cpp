#include "platform/win32/setupapi_port_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Where regedit shows a device's Enum key; the driver reads its settings
// from the "Device Parameters" key below it.
constexpr const char* kEnumKey = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\";

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool SameName(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

std::string First(const std::vector<std::string>& strings) {
    return strings.empty() ? std::string() : strings.front();
}

// The parts of an instance ID: enumerator, device ID, instance.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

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

// VID_0403&PID_6001 in a USB hardware or instance ID; FTDI's bus driver
// joins them with '+' in its own instance IDs (VID_0403+PID_6001+...).
std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIds(const std::string& id) {
    const std::string upper = Upper(id);
    const std::string::size_type vid = upper.find("VID_");
    if (vid == std::string::npos) {
        return std::nullopt;
    }
    // An ID may end anywhere after "VID_": compare only what is there.
    const std::string::size_type pid = vid + 8;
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

// Windows makes up an instance from the device's place ("6&2c0e6f6a&0&2")
// when the device reports no serial number; a '&' never occurs in one it reports.
bool IsReportedSerial(const std::string& instance) {
    return !instance.empty() && instance.find('&') == std::string::npos;
}

// The serial number in an instance ID of FTDI's bus driver or of a USB device.
std::string SerialOf(const std::string& instanceId) {
    const std::vector<std::string> parts = Split(instanceId, '\\');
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

// A port device that is the USB device itself, not a function below it
// (FTDI's port, one interface of a composite device).
bool IsWholeUsbDevice(const std::string& instanceId) {
    return Upper(instanceId).rfind("USB\\", 0) == 0 && !IsUsbInterface(instanceId);
}

std::optional<std::string> FindPortDevice(DeviceRegistry& registry, const std::string& comName) {
    for (const std::string& device : registry.PortDevices()) {
        const std::optional<std::string> portName = registry.ParameterText(device, "PortName");
        if (portName && SameName(*portName, comName)) {
            return device;
        }
    }
    return std::nullopt;
}

void DescribeUsb(DeviceRegistry& registry, const std::string& device, PortIdentity& identity) {
    const std::string parent = registry.Parent(device);
    identity.manufacturer = First(registry.Property(device, DeviceProperty::Manufacturer));
    identity.product = First(registry.Property(device, DeviceProperty::Description));
    // One interface of a composite device (a CDC-ACM port beside others) has
    // a made-up instance; the serial number is the USB device's, its parent.
    identity.serial = SerialOf(device);
    if (identity.serial.empty() && IsUsbInterface(device)) {
        identity.serial = SerialOf(parent);
    }
    // The location path names the controller and every hub port on the way,
    // so it stays the same for any unit in the same socket and across
    // restarts; the "Port_#0004.Hub_#0001" text numbers hubs in the order they
    // were found, which changes when hubs are replugged. FTDI's port device
    // has no path of its own: its parent, the USB device, has. A whole USB
    // device's parent is a hub, whose path is not the socket's.
    identity.location = First(registry.Property(device, DeviceProperty::LocationPaths));
    if (identity.location.empty() && !parent.empty() && !IsWholeUsbDevice(device)) {
        identity.location = First(registry.Property(parent, DeviceProperty::LocationPaths));
    }
}

}  // namespace

PortIdentity DescribeSetupApiPort(DeviceRegistry& registry, const std::string& comName) {
    PortIdentity identity;
    identity.name = comName;
    const std::optional<std::string> found = FindPortDevice(registry, comName);
    if (!found) {
        return WithPrintableText(identity);
    }
    const std::string& device = *found;
    identity.description = First(registry.Property(device, DeviceProperty::FriendlyName));
    identity.driver = First(registry.Property(device, DeviceProperty::Service));

    std::vector<std::string> ids = registry.Property(device, DeviceProperty::HardwareIds);
    ids.push_back(device);
    for (const std::string& id : ids) {
        if (const auto usbIds = UsbIds(id)) {
            identity.usb = true;
            identity.vendorId = usbIds->first;
            identity.productId = usbIds->second;
            break;
        }
    }
    if (identity.usb) {
        DescribeUsb(registry, device, identity);
    }

    // FTDI's driver keeps the latency timer, in milliseconds, beside the port name.
    const auto latency = registry.ParameterNumber(device, "LatencyTimer");
    if (latency && *latency <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        identity.latencyTimerMs = static_cast<int>(*latency);
        identity.latencyTimerSetting = kEnumKey;
        identity.latencyTimerSetting.append(device).append("\\Device Parameters\\LatencyTimer");
    }
    return WithPrintableText(identity);
}
