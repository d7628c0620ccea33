/*
 * Checks how DescribeSetupApiPort builds a PortIdentity from what a DeviceRegistry reports,
 * without touching real devices. FakeDeviceRegistry answers the registry calls from a list of
 * FakeDevice records; Machine supplies the list shared by the DescribeCase table, while the later
 * tests build registries with one device or none. Each table case asks for a COM name and compares
 * the result with Expected, whose defaults stand for facts that must be absent. Records refer to
 * their parents only by instance ID, so a parent's facts can be reached only if its ID is spelled
 * the same in both places.
 */
#include "platform/win32/setupapi_port_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/device_registry.h"

namespace {

// Filled by position in Machine and in the tests below, so the order of the fields matters:
// swapping texts and properties, for instance, would break each of those lists.
struct FakeDevice {
    std::string id;
    // False for a device that is there only as a parent, such as kFtdiUsb: PortDevices leaves it
    // out, but Property and Parent still answer for its ID.
    bool portsClass = true;
    std::string parent;
    // Each property is a list because some have several entries: kArduino has two hardware IDs,
    // and kFtdiUsb two location paths, of which the first is the one expected in the result.
    std::map<DeviceProperty, std::vector<std::string>> properties;
    // Text and number parameters are kept apart, so a value stored in one map is not found through
    // the call for the other.
    std::map<std::string, std::string> texts;
    std::map<std::string, std::uint32_t> numbers;
};

// A machine of devices as the device installer would list them.
class FakeDeviceRegistry final : public DeviceRegistry {
  public:
    explicit FakeDeviceRegistry(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}

    // Returns IDs in the order of devices_, including ports that are not serial, such as the LPT1
    // printer port.
    std::vector<std::string> PortDevices() override {
        std::vector<std::string> ids;
        for (const FakeDevice& device : devices_) {
            if (device.portsClass) {
                ids.push_back(device.id);
            }
        }
        return ids;
    }

    // An unknown device and a known device without the property give the same empty list, so a
    // caller cannot tell them apart.
    std::vector<std::string> Property(const std::string& id, DeviceProperty property) override {
        const FakeDevice* device = Find(id);
        if (device == nullptr) {
            return {};
        }
        // Uses find because operator[] cannot be called through a pointer to const, and would
        // insert an empty entry if it could.
        const auto found = device->properties.find(property);
        return found == device->properties.end() ? std::vector<std::string>() : found->second;
    }

    // May return an ID that has no record here. The parent of kFt2232SecondPort is one: its ID can
    // still be read for a serial number, but asking for its properties gives nothing.
    std::string Parent(const std::string& id) override {
        const FakeDevice* device = Find(id);
        return device == nullptr ? std::string() : device->parent;
    }

    // An absent value is nullopt, which keeps it distinct from a value that is present but empty.
    std::optional<std::string> ParameterText(const std::string& id, const char* value) override {
        const FakeDevice* device = Find(id);
        if (device == nullptr || device->texts.count(value) == 0) {
            return std::nullopt;
        }
        return device->texts.at(value);
    }

    // As with text, nullopt means the value is absent, so a stored 0 would still count as a
    // number.
    std::optional<std::uint32_t> ParameterNumber(const std::string& id,
                                                 const char* value) override {
        const FakeDevice* device = Find(id);
        if (device == nullptr || device->numbers.count(value) == 0) {
            return std::nullopt;
        }
        return device->numbers.at(value);
    }

  private:
    // Compares IDs exactly, case included, and the first match wins if two records share an ID.
    // The pointer refers into devices_, which does not change after construction, so it stays
    // valid as long as the registry does.
    const FakeDevice* Find(const std::string& id) const {
        for (const FakeDevice& device : devices_) {
            if (device.id == id) {
                return &device;
            }
        }
        return nullptr;
    }

    std::vector<FakeDevice> devices_;
};

using P = DeviceProperty;

// The parts are joined by '+' and the serial number carries one extra letter: A50285BIA here
// against A50285BI in the parent's ID kFtdiUsb. The expected serial is the one without that
// letter.
const char kFtdiPort[] = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
const char kFtdiUsb[] = "USB\\VID_0403&PID_6001\\A50285BI";
// Ends in B where the first port of a chip would end in A; the expected serial, FT4ABCDE, drops it
// just the same.
const char kFt2232SecondPort[] = "FTDIBUS\\VID_0403+PID_6010+FT4ABCDEB\\0000";
const char kArduino[] = "USB\\VID_2341&PID_0043\\85734323231351F0E1E1";
// The last part, 6&2C0E6F6A&0&0000, contains '&' and is not a serial number, so the expected one
// comes from the parent, kPicoUsb.
const char kPicoCdc[] = "USB\\VID_2E8A&PID_000A&MI_00\\6&2C0E6F6A&0&0000";
const char kPicoUsb[] = "USB\\VID_2E8A&PID_000A\\E660D4A0A7337E2F";
// Its last part contains '&' as well, but its parent is the root hub, which has no serial number
// to offer, so the expected serial is empty.
const char kCh340[] = "USB\\VID_1A86&PID_7523\\5&1A2B3C4D&0&3";
// Shared parent of several devices. It has a location path of its own, which must not turn up as
// the location of kCh340, a device that has none.
const char kRootHub[] = "USB\\ROOT_HUB30\\4&1B2C3D4E&0&0";

// An FTDI adapter, an Arduino on usbser, the second port of a dual FTDI chip,
// a Pico's CDC interface of a composite device, an adapter with no serial
// number nor location path of its own (its hub's is not its socket's), the
// board's own UART and a printer port.
std::vector<FakeDevice> Machine() {
    // Location is where the records differ most. The COM5 port has no path, so its USB parent's
    // first path is expected; COM6 has none and its parent has no record, so nothing is; COM7 and
    // COM9 have their own. The COM1 port has an ACPI path, yet its case expects no location, since
    // it is not a USB device.
    return {
        {kFtdiPort,
         true,
         kFtdiUsb,
         {{P::FriendlyName, {"USB Serial Port (COM5)"}},
          {P::HardwareIds, {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}},
          {P::Manufacturer, {"FTDI"}},
          {P::Description, {"USB Serial Port"}},
          {P::Service, {"FTDISER"}}},
         {{"PortName", "COM5"}},
         {{"LatencyTimer", 16}}},
        {kFtdiUsb,
         false,
         kRootHub,
         {{P::Service, {"FTDIBUS"}},
          {P::LocationPaths,
           {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)", "ACPI(_SB_)#ACPI(PCI0)"}}},
         {},
         {}},
        {kFt2232SecondPort,
         true,
         "USB\\VID_0403&PID_6010\\FT4ABCDE",
         {{P::FriendlyName, {"USB Serial Port (COM6)"}},
          {P::HardwareIds, {"FTDIBUS\\COMPORT&VID_0403&PID_6010"}},
          {P::Service, {"FTDISER"}}},
         {{"PortName", "COM6"}},
         {{"LatencyTimer", 1}}},
        {kArduino,
         true,
         kRootHub,
         {{P::FriendlyName, {"Arduino Uno (COM7)"}},
          {P::HardwareIds, {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"}},
          {P::Manufacturer, {"Arduino LLC (www.arduino.cc)"}},
          {P::Description, {"Arduino Uno"}},
          {P::Service, {"usbser"}},
          {P::LocationPaths, {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}}},
         {{"PortName", "COM7"}},
         {}},
        {kPicoCdc,
         true,
         kPicoUsb,
         {{P::FriendlyName, {"USB Serial Device (COM9)"}},
          {P::HardwareIds,
           {"USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "USB\\VID_2E8A&PID_000A&MI_00"}},
          {P::Manufacturer, {"Microsoft"}},
          {P::Description, {"USB Serial Device"}},
          {P::Service, {"usbser"}},
          {P::LocationPaths, {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USBMI(0)"}}},
         {{"PortName", "COM9"}},
         {}},
        {kPicoUsb, false, kRootHub, {}, {}, {}},
        {kRootHub,
         false,
         "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0",
         {{P::LocationPaths, {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}}},
         {},
         {}},
        {kCh340,
         true,
         kRootHub,
         {{P::FriendlyName, {"USB-SERIAL CH340 (COM3)"}},
          {P::HardwareIds, {"USB\\VID_1A86&PID_7523&REV_0263", "USB\\VID_1A86&PID_7523"}},
          {P::Manufacturer, {"wch.cn"}},
          {P::Description, {"USB-SERIAL CH340"}},
          {P::Service, {"CH341SER_A64"}}},
         {{"PortName", "COM3"}},
         {}},
        {"ACPI\\PNP0501\\0",
         true,
         "ACPI\\PNP0A08\\0",
         {{P::FriendlyName, {"Communications Port (COM1)"}},
          {P::HardwareIds, {"ACPI\\VEN_PNP&DEV_0501", "ACPI\\PNP0501", "*PNP0501"}},
          {P::Manufacturer, {"(Standard port types)"}},
          {P::Description, {"Communications Port"}},
          {P::Service, {"Serial"}},
          {P::LocationPaths, {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)"}}},
         {{"PortName", "COM1"}},
         {}},
        {"ACPI\\PNP0401\\0",
         true,
         "ACPI\\PNP0A08\\0",
         {{P::FriendlyName, {"Printer Port (LPT1)"}}, {P::Service, {"Parport"}}},
         {{"PortName", "LPT1"}},
         {}},
    };
}

// What a case expects, every field defaulted so a case names only what it has.
struct Expected {
    // Cases use designated initializers, which must follow the declaration order; a field left out
    // takes its default and is still compared, so an unexpected value fails the case.
    std::string name{};
    std::string description{};
    std::string driver{};
    bool usb = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer{};
    std::string product{};
    std::string serial{};
    std::string location{};
    // Empty means that no timer value may be reported; a result of 0 would not match it.
    std::optional<int> latencyTimerMs{};
    std::string latencyTimerSetting{};
};

// Keeps the name asked for apart from the expected result, because the lookup ignores case while
// the result repeats the name as it was asked.
struct DescribeCase {
    // Also the test's name suffix, so it must be unique and made only of letters, digits and
    // underscores.
    const char* what;
    std::string comName;
    Expected expected;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const DescribeCase& tested, std::ostream* out) {
    *out << tested.what;
}

class SetupApiPortIdentityTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(SetupApiPortIdentityTest, DescribesThePortItsDeviceNames) {
    // Built anew for each case, so no case can affect another.
    FakeDeviceRegistry registry(Machine());
    const PortIdentity actual = DescribeSetupApiPort(registry, GetParam().comName);
    const Expected& expected = GetParam().expected;
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.driver, expected.driver);
    EXPECT_EQ(actual.usb, expected.usb);
    EXPECT_EQ(actual.vendorId, expected.vendorId);
    EXPECT_EQ(actual.productId, expected.productId);
    EXPECT_EQ(actual.manufacturer, expected.manufacturer);
    EXPECT_EQ(actual.product, expected.product);
    EXPECT_EQ(actual.serial, expected.serial);
    EXPECT_EQ(actual.location, expected.location);
    // Compares optionals: both must be empty, or both must hold the same number.
    EXPECT_EQ(actual.latencyTimerMs, expected.latencyTimerMs);
    // When a timer is found, the setting is the full registry path to it:
    // HKLM\SYSTEM\CurrentControlSet\Enum, the port's own instance ID, then Device
    // Parameters\LatencyTimer. Without a timer it stays empty.
    EXPECT_EQ(actual.latencyTimerSetting, expected.latencyTimerSetting);
}

// The last three cases pin down name matching. "com5" finds the device whose PortName is COM5, and
// the result keeps "com5" as its name while the description still says COM5. "COM12" matches no
// device and "COM" is only the start of several names, so both give a result with nothing but the
// name filled in.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupApiPortIdentityTest,
    testing::Values(
        DescribeCase{"FtdiAdapter",
                     "COM5",
                     {.name = "COM5",
                      .description = "USB Serial Port (COM5)",
                      .driver = "FTDISER",
                      .usb = true,
                      .vendorId = 0x0403,
                      .productId = 0x6001,
                      .manufacturer = "FTDI",
                      .product = "USB Serial Port",
                      .serial = "A50285BI",
                      .location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)",
                      .latencyTimerMs = 16,
                      .latencyTimerSetting = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\"
                                             "VID_0403+PID_6001+A50285BIA\\0000\\"
                                             "Device Parameters\\LatencyTimer"}},
        DescribeCase{"SecondPortOfDualFtdiChip",
                     "COM6",
                     {.name = "COM6",
                      .description = "USB Serial Port (COM6)",
                      .driver = "FTDISER",
                      .usb = true,
                      .vendorId = 0x0403,
                      .productId = 0x6010,
                      .serial = "FT4ABCDE",
                      .latencyTimerMs = 1,
                      .latencyTimerSetting = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\"
                                             "VID_0403+PID_6010+FT4ABCDEB\\0000\\"
                                             "Device Parameters\\LatencyTimer"}},
        DescribeCase{"UsbserAdapter",
                     "COM7",
                     {.name = "COM7",
                      .description = "Arduino Uno (COM7)",
                      .driver = "usbser",
                      .usb = true,
                      .vendorId = 0x2341,
                      .productId = 0x0043,
                      .manufacturer = "Arduino LLC (www.arduino.cc)",
                      .product = "Arduino Uno",
                      .serial = "85734323231351F0E1E1",
                      .location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}},
        DescribeCase{"InterfaceOfCompositeDeviceTakesTheDevicesSerial",
                     "COM9",
                     {.name = "COM9",
                      .description = "USB Serial Device (COM9)",
                      .driver = "usbser",
                      .usb = true,
                      .vendorId = 0x2E8A,
                      .productId = 0x000A,
                      .manufacturer = "Microsoft",
                      .product = "USB Serial Device",
                      .serial = "E660D4A0A7337E2F",
                      .location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USBMI(0)"}},
        DescribeCase{"AdapterWithoutSerialNumberOrPath",
                     "COM3",
                     {.name = "COM3",
                      .description = "USB-SERIAL CH340 (COM3)",
                      .driver = "CH341SER_A64",
                      .usb = true,
                      .vendorId = 0x1A86,
                      .productId = 0x7523,
                      .manufacturer = "wch.cn",
                      .product = "USB-SERIAL CH340"}},
        DescribeCase{
            "BuiltInUart",
            "COM1",
            {.name = "COM1", .description = "Communications Port (COM1)", .driver = "Serial"}},
        DescribeCase{"NameInAnotherCase",
                     "com5",
                     {.name = "com5",
                      .description = "USB Serial Port (COM5)",
                      .driver = "FTDISER",
                      .usb = true,
                      .vendorId = 0x0403,
                      .productId = 0x6001,
                      .manufacturer = "FTDI",
                      .product = "USB Serial Port",
                      .serial = "A50285BI",
                      .location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#"
                                  "USB(4)#USB(2)",
                      .latencyTimerMs = 16,
                      .latencyTimerSetting = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\"
                                             "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\"
                                             "0000\\Device Parameters\\LatencyTimer"}},
        DescribeCase{"PortNoDeviceNames", "COM12", {.name = "COM12"}},
        DescribeCase{"PrefixOfAPortName", "COM", {.name = "COM"}}),
    [](const testing::TestParamInfo<DescribeCase>& tested) { return tested.param.what; });

// IDs cut short anywhere after "VID_" name no vendor, and end nothing; the
// driver's words come back printable.
TEST(SetupApiPortIdentity, AnIdCutShortAfterItsVendorNamesNoIds) {
    // The cuts fall before the vendor digits, after them, inside "PID_", before the product digits
    // and halfway through them. Vendor and product count only as a complete pair, so even the
    // cases with a full 0403 must report 0 for both.
    for (const std::string id : {"USB\\VID_", "USB\\VID_0403", "USB\\VID_0403&PI",
                                 "USB\\VID_0403&PID_", "USB\\VID_0403&PID_60"}) {
        SCOPED_TRACE(id);
        // The instance ID has a vendor but no product either, so no other source in this device
        // can supply the pair.
        FakeDeviceRegistry registry({{"USB\\VID_0403\\1",
                                      true,
                                      "",
                                      {{DeviceProperty::HardwareIds, {id}},
                                       {DeviceProperty::FriendlyName, {"Evil\x1b[2J (COM8)"}}},
                                      {{"PortName", "COM8"}},
                                      {}}});
        const PortIdentity identity = DescribeSetupApiPort(registry, "COM8");
        EXPECT_EQ(identity.name, "COM8");
        // The escape byte 0x1b becomes a single '?', and the printable characters after it stay as
        // they are.
        EXPECT_EQ(identity.description, "Evil?[2J (COM8)");
        EXPECT_EQ(identity.vendorId, 0);
        EXPECT_EQ(identity.productId, 0);
    }
}

// With no devices to search, the name can only come from the request; the rest must keep its empty
// defaults.
TEST(SetupApiPortIdentity, MachineWithoutPortsGivesOnlyTheName) {
    FakeDeviceRegistry registry({});
    const PortIdentity identity = DescribeSetupApiPort(registry, "COM5");
    EXPECT_EQ(identity.name, "COM5");
    EXPECT_TRUE(identity.description.empty());
    EXPECT_FALSE(identity.usb);
    EXPECT_FALSE(identity.latencyTimerMs.has_value());
}

// One instance ID and what must be read from it. In the table, a row that is not USB also expects
// both IDs to be 0 and no serial number.
struct IdCase {
    std::string instanceId;
    bool usb;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string serial;
};

// Instance IDs alone (a device with no hardware IDs): a malformed or cut
// short one names no vendor, product or serial number rather than a wrong one.
TEST(SetupApiPortIdentity, ReadsIdsAndSerialFromTheInstanceId) {
    // Prefixes and hex digits are accepted in either case. In the FTDIBUS rows the last letter of
    // the serial part is dropped: FT94Q1RWA gives FT94Q1RW, and a lone A leaves nothing. A serial
    // part containing '&', as in 5&1A2B3C&0&2, is not taken as a serial number. The rejected rows
    // have a G among the hex digits, no product, a product of two digits, '-' as the separator, or
    // "VID&" in place of "VID_".
    const std::vector<IdCase> cases = {
        {"USB\\VID_0403&PID_6015\\DK0AB1CD", true, 0x0403, 0x6015, "DK0AB1CD"},
        {"usb\\vid_10c4&pid_ea60\\0001", true, 0x10C4, 0xEA60, "0001"},
        {"FTDIBUS\\VID_0403+PID_6014+FT94Q1RWA\\0000", true, 0x0403, 0x6014, "FT94Q1RW"},
        {"FTDIBUS\\VID_0403+PID_6001\\0000", true, 0x0403, 0x6001, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A\\0000", true, 0x0403, 0x6001, ""},
        {"FTDIBUS\\VID_0403+PID_6001+5&1A2B3C&0&2\\0000", true, 0x0403, 0x6001, ""},
        {"USB\\VID_04G3&PID_6001\\A1", false, 0, 0, ""},
        {"USB\\VID_0403\\A1", false, 0, 0, ""},
        {"USB\\VID_0403&PID_60", false, 0, 0, ""},
        {"USB\\VID_0403-PID_6001\\A1", false, 0, 0, ""},
        {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001000F_PID&1200\\7&1&0", false, 0,
         0, ""},
    };
    for (const IdCase& tested : cases) {
        SCOPED_TRACE(tested.instanceId);
        // The device has no properties and no parent, so the instance ID is the only place the IDs
        // and the serial number can come from. PortName is still needed for the lookup to find it.
        FakeDeviceRegistry registry(
            {{tested.instanceId, true, "", {}, {{"PortName", "COM4"}}, {}}});
        const PortIdentity identity = DescribeSetupApiPort(registry, "COM4");
        EXPECT_EQ(identity.usb, tested.usb);
        EXPECT_EQ(identity.vendorId, tested.vendorId);
        EXPECT_EQ(identity.productId, tested.productId);
        EXPECT_EQ(identity.serial, tested.serial);
    }
}

}  // namespace
