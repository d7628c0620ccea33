#pragma once
// Reading a device's links in sysfs: what the port list and the port
// descriptions both need to know of the device behind a tty.

#include <filesystem>
#include <string>

// The last part of the path a symbolic link points to ("ftdi_sio" for
// .../drivers/ftdi_sio); empty when there is no link.
std::string LinkTargetName(const std::filesystem::path& link);

// The driver that owns the hardware behind a tty's device. Since Linux 6.5 a
// UART's tty hangs off "port" and "ctrl" devices of the serial-base bus, whose
// drivers are generic; the hardware driver sits on the device above them.
std::string HardwareDriver(std::filesystem::path device);
