#include "platform/win32/setupapi_port_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/usb_instance_id.h"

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
    identity.serial = UsbSerialOf(device);
    if (identity.serial.empty() && IsUsbInterface(device)) {
        identity.serial = UsbSerialOf(parent);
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
        if (const auto usbIds = UsbIdsOf(id)) {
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
