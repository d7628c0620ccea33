#include "platform/port_identity.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/device_registry.h"
#include "platform/win32/win32_comm_api.h"

namespace {

// Whatever the machine's device installer holds (wine's has no Ports class
// devices for the ports it maps to pseudo-terminals), describing a port
// returns it by its name.
TEST(NativePortIdentity, DescribesListedAndUnknownPortsByName) {
    std::vector<std::string> names = NativeCommApi().ListPorts();
    names.push_back("COM1");
    names.push_back("COM250");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DescribeNativePort(name).name, name);
    }
}

TEST(NativePortIdentity, DeviceTheInstallerDoesNotKnowHasNothing) {
    const std::unique_ptr<DeviceRegistry> registry = OpenSetupApiDeviceRegistry();
    const std::string unknown = "USB\\VID_0000&PID_0000\\KELVANENOSUCHDEVICE";
    EXPECT_TRUE(registry->Property(unknown, DeviceProperty::FriendlyName).empty());
    EXPECT_TRUE(registry->Parent(unknown).empty());
    EXPECT_FALSE(registry->ParameterText(unknown, "PortName").has_value());
    EXPECT_FALSE(registry->ParameterNumber(unknown, "LatencyTimer").has_value());
}

// A port that the machine's device installer does know (none under wine,
// a machine's own on Windows) is found by the name its device gives it.
TEST(NativePortIdentity, FindsEachPortDeviceByItsName) {
    const std::unique_ptr<DeviceRegistry> registry = OpenSetupApiDeviceRegistry();
    for (const std::string& device : registry->PortDevices()) {
        SCOPED_TRACE(device);
        const std::optional<std::string> name = registry->ParameterText(device, "PortName");
        const std::vector<std::string> friendly =
            registry->Property(device, DeviceProperty::FriendlyName);
        if (!name || name->empty() || friendly.empty()) {
            continue;
        }
        EXPECT_EQ(DescribeNativePort(*name).description, friendly.front());
    }
}

}  // namespace
