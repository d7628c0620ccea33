#pragma once
// A tty's identity from sysfs: the tty's device, and for a USB adapter the
// usb-serial port or interface above it and the USB device above that.

#include <filesystem>
#include <string>

#include "platform/port_identity.h"

// What <sysfsRoot> tells of the tty with this short name (ttyUSB0, ttyS0).
// Attributes that are missing or unreadable stay empty; a name without a
// device behind it (pts/3, a vanished port) gets only its name. Never throws
// for what the tree lacks.
PortIdentity DescribeSysfsPort(const std::filesystem::path& sysfsRoot, const std::string& name);
