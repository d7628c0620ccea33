// Builds a small sysfs-like tree from the input, in a folder of its own, and
// reads a tty's identity from it: a chain of devices with the tty below the
// last, each device with its subsystem and driver links and its USB
// attributes as the input has them, the tty's device link pointing anywhere
// in the chain or beyond it, and the latency timer's file. An adapter's
// firmware writes the attributes, so the identity must come out printable
// whatever they hold, and the reader must end however the links run.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "platform/port_identity.h"
#include "platform/posix/sysfs_port_identity.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostDevices = 6;
constexpr std::size_t kMostText = 64;

const fs::path& ScratchRoot() {
    // In memory where the system has it: each input builds a tree anew.
    static const fs::path root =
        (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
        ("kv-sysfs-fuzz-" + std::to_string(::getpid()));
    return root;
}

// A name of one folder entry: no separator, no NUL, neither "." nor "..".
std::string EntryName(FuzzedDataProvider& input, const char* usual) {
    if (input.ConsumeBool()) {
        return usual;
    }
    std::string name = input.ConsumeRandomLengthString(16);
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return name.empty() || name == "." || name == ".." ? std::string(usual) : name;
}

std::string Subsystem(FuzzedDataProvider& input) {
    static constexpr std::array<const char*, 5> kSubsystems{"usb", "usb-serial", "serial-base",
                                                            "platform", "tty"};
    return input.ConsumeBool() ? std::string(input.PickValueInArray(kSubsystems))
                               : EntryName(input, "pci");
}

void Link(const fs::path& link, const fs::path& target) {
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::create_symlink(target, link, error);
}

void Write(const fs::path& file, const std::string& text) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream(file, std::ios::binary) << text;
}

// A device's links and attributes, each there or not as the input says.
void Describe(FuzzedDataProvider& input, const fs::path& root, const fs::path& device) {
    std::error_code error;
    if (input.ConsumeBool()) {
        const std::string subsystem = Subsystem(input);
        Link(device / "subsystem", fs::relative(root / "bus" / subsystem, device));
        if (input.ConsumeBool()) {
            const fs::path driver = root / "bus" / subsystem / "drivers" / EntryName(input, "usb");
            fs::create_directories(driver, error);
            Link(device / "driver", fs::relative(driver, device));
        }
    }
    for (const char* attribute : {"idVendor", "idProduct", "manufacturer", "product", "serial"}) {
        if (input.ConsumeBool()) {
            Write(device / attribute, input.ConsumeRandomLengthString(kMostText));
        }
    }
}

// Where the tty's device link points: a device of the chain, the tty itself,
// above the root, or nowhere.
fs::path DeviceTarget(FuzzedDataProvider& input, const std::vector<fs::path>& chain,
                      const fs::path& tty) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return tty;
        case 1:
            return fs::path("../../../../../../../../..");
        case 2:
            return fs::path("missing");
        default:
            return fs::relative(
                chain[input.ConsumeIntegralInRange<std::size_t>(0, chain.size() - 1)], tty);
    }
}

void CheckPrintable(const PortIdentity& identity) {
    for (const std::string* text :
         {&identity.description, &identity.driver, &identity.manufacturer, &identity.product,
          &identity.serial, &identity.location, &identity.latencyTimerSetting}) {
        Require(IsPrintableText(*text), "the identity's text is printable");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const fs::path& root = ScratchRoot();
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root / "class" / "tty", error);

    const std::string tty = EntryName(input, "ttyUSB0");
    std::vector<fs::path> chain{root / "devices"};
    const std::size_t devices = input.ConsumeIntegralInRange<std::size_t>(1, kMostDevices);
    for (std::size_t i = 0; i < devices; ++i) {
        chain.push_back(chain.back() / EntryName(input, "1-1"));
        fs::create_directories(chain.back(), error);
        Describe(input, root, chain.back());
    }
    const fs::path ttyDevice = chain.back() / "tty" / tty;
    fs::create_directories(ttyDevice, error);
    Link(ttyDevice / "device", DeviceTarget(input, chain, ttyDevice));
    Link(root / "class" / "tty" / tty, fs::relative(ttyDevice, root / "class" / "tty"));
    if (input.ConsumeBool()) {
        const fs::path port = root / "bus" / "usb-serial" / "devices" / chain.back().filename();
        if (input.ConsumeBool()) {
            Write(port / "latency_timer", input.ConsumeRandomLengthString(kMostText));
        } else {
            fs::create_directories(port / "latency_timer", error);
        }
    }

    const std::string name = input.ConsumeBool() ? tty : input.ConsumeRandomLengthString(32);
    const PortIdentity identity = DescribeSysfsPort(root, name);
    Require(identity.name == name, "the identity keeps the name it was asked for");
    CheckPrintable(identity);
    Require(!identity.usb || !identity.location.empty(), "a USB adapter has a location");
    return 0;
}
