#include "platform/posix/sysfs_port_identity.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/posix/sysfs_device.h"

namespace fs = std::filesystem;

namespace {

// A sysfs attribute is at most a page; more means the file is something else.
constexpr std::streamsize kAttributeLimit = 4096;

// The attribute's text without its trailing newline; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(kAttributeLimit), '\0');
    in.read(text.data(), kAttributeLimit);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

template <typename Number>
std::optional<Number> ParseWhole(const std::string& text, int base) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// idVendor and idProduct hold four hex digits ("0403"); 0 when unreadable.
std::uint16_t ReadUsbId(const fs::path& file) {
    return ParseWhole<std::uint16_t>(ReadAttribute(file), 16).value_or(0);
}

// A name that stands for one entry of class/tty; "pts/3" or "../x" would
// reach elsewhere in the tree.
bool IsTtyEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The USB device (1-1.4, not its interface 1-1.4:1.0) the tty's device hangs
// off, looking no higher than the sysfs root; none for a UART on the board.
std::optional<fs::path> UsbDeviceAbove(fs::path device, const fs::path& sysfsRoot) {
    while (device.has_relative_path() && device != sysfsRoot) {
        std::error_code error;
        if (LinkTargetName(device / "subsystem") == "usb" &&
            fs::exists(device / "idVendor", error)) {
            return device;
        }
        device = device.parent_path();
    }
    return std::nullopt;
}

// The serial driver of a USB adapter: on the usb-serial port (ftdi_sio,
// cp210x) or on the interface (cdc_acm), below the USB device, whose own
// driver is the generic "usb".
std::string UsbSerialDriver(fs::path device, const fs::path& usbDevice) {
    for (; device != usbDevice && device.has_relative_path(); device = device.parent_path()) {
        if (std::string driver = LinkTargetName(device / "driver"); !driver.empty()) {
            return driver;
        }
    }
    return "";
}

// FTDI's driver keeps the adapter's latency timer (in ms) on the usb-serial
// port; it is named by the port's path on the usb-serial bus, which does not
// move when the adapter's place in the device tree does.
void ReadLatencyTimer(const fs::path& sysfsRoot, const fs::path& device, PortIdentity& identity) {
    if (LinkTargetName(device / "subsystem") != "usb-serial") {
        return;
    }
    const fs::path setting =
        sysfsRoot / "bus" / "usb-serial" / "devices" / device.filename() / "latency_timer";
    std::error_code error;
    if (!fs::is_regular_file(setting, error)) {
        return;
    }
    identity.latencyTimerSetting = setting.string();
    identity.latencyTimerMs = ParseWhole<int>(ReadAttribute(setting), 10);
}

}  // namespace

PortIdentity DescribeSysfsPort(const fs::path& sysfsRoot, const std::string& name) {
    PortIdentity identity;
    identity.name = name;
    if (!IsTtyEntryName(name)) {
        return WithPrintableText(identity);
    }
    std::error_code error;
    const fs::path device = fs::canonical(sysfsRoot / "class" / "tty" / name / "device", error);
    if (error) {
        return WithPrintableText(identity);
    }
    const std::optional<fs::path> usbDevice =
        UsbDeviceAbove(device, fs::canonical(sysfsRoot, error));
    if (!usbDevice) {
        identity.driver = HardwareDriver(device);
        return WithPrintableText(identity);
    }
    identity.usb = true;
    identity.driver = UsbSerialDriver(device, *usbDevice);
    identity.vendorId = ReadUsbId(*usbDevice / "idVendor");
    identity.productId = ReadUsbId(*usbDevice / "idProduct");
    identity.manufacturer = ReadAttribute(*usbDevice / "manufacturer");
    identity.product = ReadAttribute(*usbDevice / "product");
    identity.serial = ReadAttribute(*usbDevice / "serial");
    // The device's name is its bus and port path (1-1.4: bus 1, root port 1,
    // hub port 4), which any unit plugged into the same socket gets.
    identity.location = usbDevice->filename().string();
    ReadLatencyTimer(sysfsRoot, device, identity);
    return WithPrintableText(identity);
}
