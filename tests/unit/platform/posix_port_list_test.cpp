// The sysfs port list, replayed from small recorded trees of /sys.

#include "platform/posix/posix_port_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/unit/platform/sysfs_tree.h"

namespace {

// Linux 6.5 and later on a PC: the UARTs' ttys hang off serial-base port and
// ctrl devices; ttyS0 is an ACPI-described UART, ttyS1..ttyS3 and ttyS10 are
// the legacy ports the 8250 driver registers anyway; two USB adapters and an
// ACM modem; the usual virtual ttys.
const std::vector<SysfsLink> kPcWithSerialBase = {
    {"class/tty/console", "devices/virtual/tty/console"},
    {"class/tty/ptmx", "devices/virtual/tty/ptmx"},
    {"class/tty/tty0", "devices/virtual/tty/tty0"},
    {"class/tty/tty1", "devices/virtual/tty/tty1"},
    {"class/tty/ttyS0", "devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0"},
    {"devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0/device",
     "devices/pnp0/00:00/00:00:0/00:00:0.0"},
    {"devices/pnp0/00:00/00:00:0/00:00:0.0/subsystem", "bus/serial-base"},
    {"devices/pnp0/00:00/00:00:0/00:00:0.0/driver", "bus/serial-base/drivers/port"},
    {"devices/pnp0/00:00/00:00:0/subsystem", "bus/serial-base"},
    {"devices/pnp0/00:00/00:00:0/driver", "bus/serial-base/drivers/ctrl"},
    {"devices/pnp0/00:00/subsystem", "bus/pnp"},
    {"devices/pnp0/00:00/driver", "bus/pnp/drivers/serial"},
    {"class/tty/ttyS1", "devices/platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.1/tty/ttyS1/device",
     "devices/platform/serial8250/serial8250:0/serial8250:0.1"},
    {"class/tty/ttyS2", "devices/platform/serial8250/serial8250:0/serial8250:0.2/tty/ttyS2"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.2/tty/ttyS2/device",
     "devices/platform/serial8250/serial8250:0/serial8250:0.2"},
    {"class/tty/ttyS10", "devices/platform/serial8250/serial8250:0/serial8250:0.10/tty/ttyS10"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.10/tty/ttyS10/device",
     "devices/platform/serial8250/serial8250:0/serial8250:0.10"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.1/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.2/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/serial8250:0/serial8250:0.10/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/serial8250:0/subsystem", "bus/serial-base"},
    {"devices/platform/serial8250/subsystem", "bus/platform"},
    {"devices/platform/serial8250/driver", "bus/platform/drivers/serial8250"},
    {"class/tty/ttyUSB1", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1/device",
     "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB1"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB1/driver",
     "bus/usb-serial/drivers/ftdi_sio"},
    {"class/tty/ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0/device",
     "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0/driver",
     "bus/usb-serial/drivers/cp210x"},
    {"class/tty/ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0/device",
     "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0"},
    {"devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/driver", "bus/usb/drivers/cdc_acm"},
};

// Before Linux 6.5: a tty's device is the platform or pnp device itself. A
// board UART (ttyAMA0) and the legacy 8250 ports.
const std::vector<SysfsLink> kBoardBeforeSerialBase = {
    {"class/tty/console", "devices/virtual/tty/console"},
    {"class/tty/tty1", "devices/virtual/tty/tty1"},
    {"class/tty/ttyAMA0", "devices/platform/soc/fe201000.serial/tty/ttyAMA0"},
    {"devices/platform/soc/fe201000.serial/tty/ttyAMA0/device",
     "devices/platform/soc/fe201000.serial"},
    {"devices/platform/soc/fe201000.serial/driver", "bus/amba/drivers/uart-pl011"},
    {"class/tty/ttyS0", "devices/platform/serial8250/tty/ttyS0"},
    {"devices/platform/serial8250/tty/ttyS0/device", "devices/platform/serial8250"},
    {"class/tty/ttyS1", "devices/platform/serial8250/tty/ttyS1"},
    {"devices/platform/serial8250/tty/ttyS1/device", "devices/platform/serial8250"},
    {"devices/platform/serial8250/driver", "bus/platform/drivers/serial8250"},
};

// Adds to the replayed tree a record of the ports the lister asked about, so a test can check what
// was touched as well as what was listed. GoogleTest builds a new fixture for each test, so the
// record starts empty.
class SysfsTree : public SysfsTreeTest {
  protected:
    // Hides the base's Clear, which is not virtual: SetUp still runs the base one, and a test that
    // replays several trees must call this one to drop the recorded probes too.
    void Clear() {
        SysfsTreeTest::Clear();
        probed_.clear();
    }

    // Lists the tree's ports; `uarts` are the 8250 ports where hardware answers.
    std::vector<std::string> List(const std::set<std::string>& uarts) {
        // Stands in for the hardware probe. The name is noted before the answer is given, so ports
        // that turn out to be absent are recorded as well.
        return ListSerialPorts(root_, [&](const std::string& name) {
            probed_.push_back(name);
            return uarts.count(name) != 0;
        });
    }

    // Grows over successive List calls until Clear. The tests compare it without regard to order,
    // so the order of probing is left open.
    std::vector<std::string> probed_;
};

using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

TEST_F(SysfsTree, DevicesInNaturalOrderWithoutVirtualTtysOrAbsentUarts) {
    Replay(kPcWithSerialBase);

    // ttyS10 answers the probe and stays; ttyS1 and ttyS2 do not and drop out. ttyS0 is listed
    // although it is not among the answering names, because it is not probed at all. The virtual
    // ttys have no device link. ttyUSB1 is recorded before ttyUSB0 but must come after it.
    EXPECT_THAT(List({"ttyS10"}), ElementsAre("ttyACM0", "ttyS0", "ttyS10", "ttyUSB0", "ttyUSB1"));
    // The driver that decides sits above the serial-base devices: from serial8250:0.1 up through
    // serial8250:0 to serial8250, whose driver is serial8250. For ttyS0 the same climb passes the
    // port and ctrl drivers and ends at the pnp driver serial, so no probe is due.
    EXPECT_THAT(probed_, UnorderedElementsAre("ttyS1", "ttyS2", "ttyS10"))
        << "only ports of the 8250 platform driver are probed, through the serial-base devices";
}

TEST_F(SysfsTree, LegacyPortsAreProbedInTheOlderLayoutToo) {
    Replay(kBoardBeforeSerialBase);

    // Here the device link leads straight to the device that has the driver. Both ttyS ports share
    // devices/platform/serial8250 and are probed; ttyS0 gives no answer and is dropped. ttyAMA0
    // has the driver uart-pl011 and is listed without a probe.
    EXPECT_THAT(List({"ttyS1"}), ElementsAre("ttyAMA0", "ttyS1"));
    EXPECT_THAT(probed_, UnorderedElementsAre("ttyS0", "ttyS1"));
}

TEST_F(SysfsTree, ActiveConsolesAreLeftOutUnprobed) {
    // ttyS1 and ttyS10 answer in each case, so cases on one tree differ by the active text alone.
    // In the second case ttyS10 would answer, yet as a console it is neither probed nor listed. An
    // empty text leaves nothing out.
    const struct {
        const std::vector<SysfsLink>* tree;
        const char* active;
        std::vector<std::string> listed;
        std::vector<std::string> probed;
        std::vector<std::string> consoles;  // the serial ones, which doctor names
    } cases[] = {
        {&kPcWithSerialBase,
         "tty0 ttyS0\n",
         {"ttyACM0", "ttyS1", "ttyS10", "ttyUSB0", "ttyUSB1"},
         {"ttyS1", "ttyS2", "ttyS10"},
         {"ttyS0"}},
        {&kPcWithSerialBase,
         "ttyUSB1 ttyS10\n",
         {"ttyACM0", "ttyS0", "ttyS1", "ttyUSB0"},
         {"ttyS1", "ttyS2"},
         {"ttyS10", "ttyUSB1"}},
        {&kBoardBeforeSerialBase, "ttyAMA0\n", {"ttyS1"}, {"ttyS0", "ttyS1"}, {"ttyAMA0"}},
        {&kBoardBeforeSerialBase, "", {"ttyAMA0", "ttyS1"}, {"ttyS0", "ttyS1"}, {}},
    };
    for (const auto& c : cases) {
        // Both trees hold links such as class/tty/console, and creating a link that already exists
        // throws, so the previous tree has to go first.
        Clear();
        Replay(*c.tree);
        // This folder is the target of the class/tty/console link, so the file can be reached as
        // class/tty/console/active too.
        WriteFile("devices/virtual/tty/console/active", c.active);

        EXPECT_EQ(List({"ttyS1", "ttyS10"}), c.listed) << "active: " << c.active;
        EXPECT_THAT(probed_, UnorderedElementsAreArray(c.probed)) << "active: " << c.active;
        // The result is in port order, not in the order of the text: "ttyUSB1 ttyS10" gives ttyS10
        // first. tty0 is active in the first case but is a virtual tty, so it is not named.
        EXPECT_EQ(ListSerialConsoles(root_), c.consoles) << "active: " << c.active;
    }
}

TEST_F(SysfsTree, NoTtyClassListsNothing) {
    // SetUp leaves an existing but empty root, so class/tty is missing; that must give an empty
    // list, not an error.
    EXPECT_TRUE(List({}).empty());
}

}  // namespace
