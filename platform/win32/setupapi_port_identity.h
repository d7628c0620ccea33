#pragma once
// A COM port's identity from what the device installer knows of the device
// whose parameters name it.

#include <string>

#include "platform/port_identity.h"
#include "platform/win32/device_registry.h"

// The identity of the port named comName (COM5). A port that no present
// device of the Ports class names (a port mapped by wine, a vanished adapter)
// gets only its name.
PortIdentity DescribeSetupApiPort(DeviceRegistry& registry, const std::string& comName);
