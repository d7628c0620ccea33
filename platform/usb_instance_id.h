#pragma once
// What a Windows device instance ID or hardware ID tells of a USB device:
// "USB\VID_0403&PID_6001\A50285BI", "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000",
// "USB\VID_2341&PID_0043&MI_00\6&2c0e6f6a&0&0000". Plain text, read the same
// on every system.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// The vendor and product IDs of VID_0403&PID_6001 in the ID, in any case;
// FTDI's bus driver joins them with '+' in its own IDs (VID_0403+PID_6001+...).
std::optional<std::pair<std::uint16_t, std::uint16_t>> UsbIdsOf(const std::string& id);

// The USB serial number in an instance ID of FTDI's bus driver or of a USB
// device; empty when the device reports none.
std::string UsbSerialOf(const std::string& instanceId);

// One interface of a composite USB device (&MI_00).
bool IsUsbInterface(const std::string& instanceId);

// A USB device itself, not a function below it (FTDI's port, one interface
// of a composite device).
bool IsWholeUsbDevice(const std::string& instanceId);
