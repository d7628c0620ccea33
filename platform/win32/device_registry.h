#pragma once
// What Windows' device installer knows of the machine's devices, narrowed to
// what naming a serial port needs. The product reads it through SetupAPI;
// tests hand in a machine of their own.
//
// Devices are named by their instance ID (FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)
// rather than by a place in an enumeration, because a port's parent (the USB
// device of an FTDI port or of one interface of a composite device) is not in
// the Ports class and still has to be asked about.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class DeviceProperty {
    FriendlyName,   // "USB Serial Port (COM5)"
    HardwareIds,    // FTDIBUS\COMPORT&VID_0403&PID_6001, most specific first
    Manufacturer,   // the driver package's manufacturer ("FTDI")
    Description,    // the driver package's name for the device ("USB Serial Port")
    Service,        // the driver service (FTDISER, usbser, Serial)
    LocationPaths,  // PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)
};

class DeviceRegistry {
  public:
    virtual ~DeviceRegistry() = default;

    // The instance IDs of the devices of the Ports class that are present.
    virtual std::vector<std::string> PortDevices() = 0;
    // The strings of a property: one for a single string, each of a list;
    // none when the device does not have it or is not known.
    virtual std::vector<std::string> Property(const std::string& device,
                                              DeviceProperty property) = 0;
    // The instance ID of the device's parent; empty when it has none.
    virtual std::string Parent(const std::string& device) = 0;
    // A string or a 32-bit number from the device's parameters key (where a
    // port's driver keeps PortName and, for FTDI, LatencyTimer); nothing when
    // the value is missing or of another type.
    virtual std::optional<std::string> ParameterText(const std::string& device,
                                                     const char* value) = 0;
    virtual std::optional<std::uint32_t> ParameterNumber(const std::string& device,
                                                         const char* value) = 0;
};

// This machine's devices, read through SetupAPI.
std::unique_ptr<DeviceRegistry> OpenSetupApiDeviceRegistry();
