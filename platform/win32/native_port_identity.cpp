/*
 * Opens a device registry for each call, so the answer reflects the devices present at that
 * moment.
 */
#include "platform/port_identity.h"
#include "platform/win32/device_registry.h"
#include "platform/win32/setupapi_port_identity.h"

PortIdentity DescribeNativePort(const std::string& name) {
    const std::unique_ptr<DeviceRegistry> registry = OpenSetupApiDeviceRegistry();
    return DescribeSetupApiPort(*registry, name);
}
