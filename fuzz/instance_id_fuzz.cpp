// Feeds any text to the readers of Windows USB instance and hardware IDs: a
// driver or a device's firmware decides what the IDs say. What the readers
// take out of an ID must be in it.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "platform/usb_instance_id.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

void CheckIds(const std::string& id) {
    const auto ids = UsbIdsOf(id);
    if (!ids) {
        return;
    }
    char vendor[16];
    char product[16];
    std::snprintf(vendor, sizeof vendor, "VID_%04X", ids->first);
    std::snprintf(product, sizeof product, "PID_%04X", ids->second);
    const std::string upper = Upper(id);
    const std::size_t at = upper.find(vendor);
    Require(at != std::string::npos, "the vendor ID is the ID's");
    Require(upper.compare(at + 9, 8, product) == 0, "the product ID follows the vendor ID");
}

void CheckSerial(const std::string& id) {
    const std::string serial = UsbSerialOf(id);
    if (serial.empty()) {
        return;
    }
    Require(id.find(serial) != std::string::npos, "the serial number is the ID's");
    Require(serial.find_first_of("\\&") == std::string::npos,
            "a serial number holds no separator and no made-up instance");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string id(reinterpret_cast<const char*>(data), size);
    CheckIds(id);
    CheckSerial(id);
    Require(!IsWholeUsbDevice(id) || !IsUsbInterface(id), "an interface is not the whole device");
    return 0;
}
