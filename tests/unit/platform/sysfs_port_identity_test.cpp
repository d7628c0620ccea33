// Port identity from replayed sysfs trees: USB adapters (FTDI behind a hub,
// CDC-ACM), UARTs on the board, and names with nothing behind them.

#include "platform/posix/sysfs_port_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/platform/sysfs_tree.h"

namespace {

#define SYSFS_USB1 "devices/pci0000:00/0000:00:14.0/usb1"
#define SYSFS_HUB SYSFS_USB1 "/1-1"
#define SYSFS_FTDI SYSFS_HUB "/1-1.4"
#define SYSFS_FTDI_PORT SYSFS_FTDI "/1-1.4:1.0/ttyUSB0"
#define SYSFS_ACM SYSFS_USB1 "/1-2"

// A PC with a hub in socket 1 of the root hub and an FTDI FT232R in the hub's
// socket 4 (ttyUSB0), an Arduino's CDC-ACM modem in socket 2 (ttyACM0), and a
// built-in 8250 UART (ttyS0) behind the serial-base devices of Linux 6.5 and
// later. Every USB device, hub or not, carries IDs; only the adapters carry
// ttys.
const std::vector<SysfsLink> kPc = {
    {"class/tty/tty1", "devices/virtual/tty/tty1"},
    {SYSFS_USB1 "/subsystem", "bus/usb"},
    {SYSFS_USB1 "/driver", "bus/usb/drivers/usb"},
    {SYSFS_HUB "/subsystem", "bus/usb"},
    {SYSFS_HUB "/driver", "bus/usb/drivers/usb"},
    {SYSFS_HUB "/1-1:1.0/subsystem", "bus/usb"},
    {SYSFS_HUB "/1-1:1.0/driver", "bus/usb/drivers/hub"},
    {SYSFS_FTDI "/subsystem", "bus/usb"},
    {SYSFS_FTDI "/driver", "bus/usb/drivers/usb"},
    {SYSFS_FTDI "/1-1.4:1.0/subsystem", "bus/usb"},
    {SYSFS_FTDI "/1-1.4:1.0/driver", "bus/usb/drivers/ftdi_sio"},
    {SYSFS_FTDI_PORT "/subsystem", "bus/usb-serial"},
    {SYSFS_FTDI_PORT "/driver", "bus/usb-serial/drivers/ftdi_sio"},
    {SYSFS_FTDI_PORT "/tty/ttyUSB0/device", SYSFS_FTDI_PORT},
    {"class/tty/ttyUSB0", SYSFS_FTDI_PORT "/tty/ttyUSB0"},
    {"bus/usb-serial/devices/ttyUSB0", SYSFS_FTDI_PORT},
    {SYSFS_ACM "/subsystem", "bus/usb"},
    {SYSFS_ACM "/driver", "bus/usb/drivers/usb"},
    {SYSFS_ACM "/1-2:1.0/subsystem", "bus/usb"},
    {SYSFS_ACM "/1-2:1.0/driver", "bus/usb/drivers/cdc_acm"},
    {SYSFS_ACM "/1-2:1.0/tty/ttyACM0/device", SYSFS_ACM "/1-2:1.0"},
    {"class/tty/ttyACM0", SYSFS_ACM "/1-2:1.0/tty/ttyACM0"},
    {"class/tty/ttyS0", "devices/platform/serial8250/serial8250:0/serial8250:0.0/tty/ttyS0"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.0/tty/ttyS0/device",
     "devices/platform/serial8250/serial8250:0/serial8250:0.0"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.0/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.0/driver",
     "bus/serial-base/drivers/port"},
    {"devices/platform/serial8250/serial8250:0/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/serial8250:0/driver", "bus/serial-base/drivers/ctrl"},
    {"devices/platform/serial8250/subsystem", "bus/platform"},
    {"devices/platform/serial8250/driver", "bus/platform/drivers/serial8250"},
};

// Before Linux 6.5 a board UART's tty hangs straight off its platform device.
const std::vector<SysfsLink> kBoard = {
    {"class/tty/ttyAMA0", "devices/platform/soc/fe201000.serial/tty/ttyAMA0"},
    {"devices/platform/soc/fe201000.serial/tty/ttyAMA0/device",
     "devices/platform/soc/fe201000.serial"},
    {"devices/platform/soc/fe201000.serial/subsystem", "bus/amba"},
    {"devices/platform/soc/fe201000.serial/driver", "bus/amba/drivers/uart-pl011"},
};

struct Attribute {
    const char* file;  // below the sysfs root
    const char* text;
};

// The attributes as the kernel writes them, each ending in a newline.
const std::vector<Attribute> kPcAttributes = {
    {SYSFS_USB1 "/idVendor", "1d6b\n"},
    {SYSFS_USB1 "/idProduct", "0002\n"},
    {SYSFS_USB1 "/product", "xHCI Host Controller\n"},
    {SYSFS_HUB "/idVendor", "05e3\n"},
    {SYSFS_HUB "/idProduct", "0608\n"},
    {SYSFS_HUB "/product", "USB2.0 Hub\n"},
    {SYSFS_FTDI "/idVendor", "0403\n"},
    {SYSFS_FTDI "/idProduct", "6001\n"},
    {SYSFS_FTDI "/manufacturer", "FTDI\n"},
    {SYSFS_FTDI "/product", "FT232R USB UART\n"},
    {SYSFS_FTDI "/serial", "A50285BI\n"},
    {SYSFS_FTDI_PORT "/latency_timer", "16\n"},
    {SYSFS_ACM "/idVendor", "2341\n"},
    {SYSFS_ACM "/idProduct", "0043\n"},
    {SYSFS_ACM "/manufacturer", "Arduino (www.arduino.cc)\n"},
    {SYSFS_ACM "/product", "Arduino Uno\n"},
};

class SysfsIdentity : public SysfsTreeTest {
  protected:
    void ReplayPc() {
        Replay(kPc);
        for (const Attribute& attribute : kPcAttributes) {
            WriteFile(attribute.file, attribute.text);
        }
    }

    PortIdentity Describe(const std::string& name) { return DescribeSysfsPort(root_, name); }
};

TEST_F(SysfsIdentity, FtdiAdapterBehindAHub) {
    ReplayPc();
    const PortIdentity ftdi = Describe("ttyUSB0");

    EXPECT_EQ(ftdi.name, "ttyUSB0");
    EXPECT_TRUE(ftdi.usb);
    EXPECT_EQ(ftdi.vendorId, 0x0403);
    EXPECT_EQ(ftdi.productId, 0x6001);
    EXPECT_EQ(ftdi.manufacturer, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART") << "the adapter's strings, not the hub's";
    EXPECT_EQ(ftdi.serial, "A50285BI");
    EXPECT_EQ(ftdi.location, "1-1.4") << "the socket: bus 1, root port 1, hub port 4";
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.latencyTimerMs, std::optional<int>(16));
    EXPECT_EQ(ftdi.latencyTimerSetting,
              (root_ / "bus/usb-serial/devices/ttyUSB0/latency_timer").string());
    EXPECT_EQ(ftdi.description, "");
}

TEST_F(SysfsIdentity, CdcAcmAdapterHasItsDriverOnTheInterfaceAndNoLatencyTimer) {
    ReplayPc();
    const PortIdentity acm = Describe("ttyACM0");

    EXPECT_TRUE(acm.usb);
    EXPECT_EQ(acm.vendorId, 0x2341);
    EXPECT_EQ(acm.productId, 0x0043);
    EXPECT_EQ(acm.manufacturer, "Arduino (www.arduino.cc)");
    EXPECT_EQ(acm.product, "Arduino Uno");
    EXPECT_EQ(acm.serial, "") << "this adapter reports no serial number";
    EXPECT_EQ(acm.location, "1-2");
    EXPECT_EQ(acm.driver, "cdc_acm");
    EXPECT_EQ(acm.latencyTimerMs, std::nullopt);
    EXPECT_EQ(acm.latencyTimerSetting, "");
}

TEST_F(SysfsIdentity, BoardUartsCarryTheirHardwareDriverOnly) {
    const struct {
        const std::vector<SysfsLink>* tree;
        const char* name;
        const char* driver;
    } cases[] = {
        {&kPc, "ttyS0", "serial8250"},  // past the generic serial-base port and ctrl devices
        {&kBoard, "ttyAMA0", "uart-pl011"},
    };
    for (const auto& c : cases) {
        Clear();
        Replay(*c.tree);
        const PortIdentity uart = Describe(c.name);

        EXPECT_EQ(uart.name, c.name);
        EXPECT_EQ(uart.driver, c.driver) << c.name;
        EXPECT_FALSE(uart.usb) << c.name;
        EXPECT_EQ(uart.location, "") << c.name;
        EXPECT_EQ(uart.latencyTimerMs, std::nullopt) << c.name;
    }
}

TEST_F(SysfsIdentity, NamesWithNoDeviceBehindThemGetOnlyTheirName) {
    ReplayPc();
    // A virtual terminal, a pseudo-terminal, a port that went away, and names
    // that would reach outside class/tty.
    for (const char* name : {"tty1", "pts/3", "ttyUSB7", "", ".", "..", "../class/tty/ttyUSB0"}) {
        const PortIdentity identity = Describe(name);
        EXPECT_EQ(identity.name, name);
        EXPECT_FALSE(identity.usb) << name;
        EXPECT_EQ(identity.driver, "") << name;
        EXPECT_EQ(identity.location, "") << name;
    }
}

TEST_F(SysfsIdentity, UnreadableAttributesStayUnknown) {
    Replay(kPc);
    WriteFile(SYSFS_FTDI "/idVendor", "zz03\n");
    WriteFile(SYSFS_FTDI "/idProduct", "16001\n");
    WriteFile(SYSFS_FTDI "/serial", "");
    WriteFile(SYSFS_FTDI_PORT "/latency_timer", "fast\n");
    const PortIdentity ftdi = Describe("ttyUSB0");

    EXPECT_TRUE(ftdi.usb);
    EXPECT_EQ(ftdi.vendorId, 0);
    EXPECT_EQ(ftdi.productId, 0) << "too large for an ID";
    EXPECT_EQ(ftdi.manufacturer, "") << "no file";
    EXPECT_EQ(ftdi.serial, "");
    EXPECT_EQ(ftdi.location, "1-1.4");
    EXPECT_EQ(ftdi.latencyTimerMs, std::nullopt);
    EXPECT_EQ(ftdi.latencyTimerSetting,
              (root_ / "bus/usb-serial/devices/ttyUSB0/latency_timer").string())
        << "the setting is there even when its value cannot be read";
}

// An adapter can put any bytes in its strings: control characters reach no
// terminal (C1's as UTF-8 encodes them too), a maker's name in its own
// script stays as it is.
TEST_F(SysfsIdentity, AnAdaptersControlCharactersBecomePrintable) {
    ReplayPc();
    WriteFile(SYSFS_FTDI "/manufacturer", "Fabrik\xc3\xa4 \xe2\x9c\x93\n");
    WriteFile(SYSFS_FTDI "/product", "FT\x1b[2J232R\x07\x7f\n");
    WriteFile(SYSFS_FTDI "/serial",
              "A50\xc2\x9b"
              "31m\n");
    const PortIdentity ftdi = Describe("ttyUSB0");

    EXPECT_EQ(ftdi.manufacturer, "Fabrik\xc3\xa4 \xe2\x9c\x93");
    EXPECT_EQ(ftdi.product, "FT?[2J232R??");
    EXPECT_EQ(ftdi.serial, "A50?31m");
}

TEST_F(SysfsIdentity, NoTreeAtAllKnowsNothing) {
    const PortIdentity identity = Describe("ttyUSB0");
    EXPECT_EQ(identity.name, "ttyUSB0");
    EXPECT_FALSE(identity.usb);
    EXPECT_EQ(identity.driver, "");
}

}  // namespace
