/*
 * Checks ListRegistryPorts, which turns the values of one registry key into a list of port names,
 * against real keys under HKEY_LOCAL_MACHINE. For each table case the fixture creates a key, Store
 * writes the values with exact byte counts, the returned list is compared in order, and TearDown
 * removes the key. Two further tests cover a key that cannot be opened and the route through
 * NativeCommApi, which briefly adds a value to kSerialCommKey. Tests that write to the registry
 * skip when access is refused.
 */
#include "platform/win32/registry_port_list.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/win32_comm_api.h"

namespace {

struct RegistryValue {
    std::string name;
    DWORD type;
    std::string data;  // stored as given, NUL included only where the case adds it
};

// Adding the char '\0' makes the NUL part of the string's size, so "COM1" is stored as 5 bytes.
RegistryValue Sz(std::string name, const std::string& text) {
    return {std::move(name), REG_SZ, text + '\0'};
}

RegistryValue Binary(std::string name, std::string bytes) {
    return {std::move(name), REG_BINARY, std::move(bytes)};
}

struct PortListCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* what;
    std::vector<RegistryValue> values;  // created in name order, so every registry lists them so
    std::vector<std::string> expected;
};

// Shown by name where a case is listed or fails.
void PrintTo(const PortListCase& c, std::ostream* os) {
    *os << c.what;
}

class RegistryPortListTest : public testing::TestWithParam<PortListCase> {
  protected:
    void SetUp() override {
        // The process ID keeps test programs that run at the same time out of each other's keys.
        keyPath_ = "Software\\KelvaneTests\\PortList" + std::to_string(::GetCurrentProcessId());
        const LONG result = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, nullptr, 0,
                                              KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        if (result == ERROR_ACCESS_DENIED) {
            GTEST_SKIP() << "writing under HKEY_LOCAL_MACHINE needs an administrator";
        }
        ASSERT_EQ(result, ERROR_SUCCESS);
    }

    void TearDown() override {
        // Runs after a skipped or failed SetUp too, where key_ is still null and there is nothing
        // to remove. The shared parent key goes last; deleting it fails, harmlessly, while another
        // process still has a subkey there.
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
            ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, keyPath_.c_str());
            ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\KelvaneTests");
        }
    }

    void Store(const RegistryValue& value) {
        ASSERT_EQ(::RegSetValueExA(key_, value.name.c_str(), 0, value.type,
                                   reinterpret_cast<const BYTE*>(value.data.data()),
                                   static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS)
            << value.name;
    }

    std::string keyPath_;
    HKEY key_ = nullptr;
};

TEST_P(RegistryPortListTest, ListsTheDataOfEachValue) {
    for (const RegistryValue& value : GetParam().values) {
        Store(value);
    }
    EXPECT_EQ(ListRegistryPorts(keyPath_.c_str()), GetParam().expected);
}

// With the NUL that Sz adds, k259 takes 260 bytes and still fits, while k260 takes 261 and ends
// the list. Stored through Binary, k260 is exactly 260 bytes and is listed whole.
const std::string k259(259, 'P');
const std::string k260(260, 'P');

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryPortListTest,
    testing::Values(
        PortListCase{"NoValues", {}, {}},
        PortListCase{"PortsInEnumerationOrder",
                     {Sz("\\Device\\Serial0", "COM1"), Sz("\\Device\\Serial1", "COM3"),
                      Sz("\\Device\\VCP0", "COM12")},
                     {"COM1", "COM3", "COM12"}},
        PortListCase{
            "DataOf260BytesWithItsNulFits", {Sz("A", k259), Sz("B", "COM2")}, {k259, "COM2"}},
        PortListCase{"DataOver260BytesEndsTheList",
                     {Sz("A", "COM1"), Sz("B", k260), Sz("C", "COM3")},
                     {"COM1"}},
        PortListCase{"NameOver260CharactersEndsTheList",
                     {Sz("A", "COM1"), Sz("B" + std::string(300, 'n'), "COM2"), Sz("C", "COM3")},
                     {"COM1"}},
        PortListCase{"DataWithoutNulIsNotReadPast",
                     {Binary("A", "COM7"), Binary("B", k260), Sz("C", "COM3")},
                     {"COM7", k260, "COM3"}}),
    [](const testing::TestParamInfo<PortListCase>& tested) { return tested.param.what; });

TEST(RegistryPortList, KeyThatCannotBeOpenedListsNothing) {
    EXPECT_TRUE(ListRegistryPorts("Software\\KelvaneTests\\NoSuchKey").empty());
}

// The native backend reads the system's own list of serial ports.
TEST(RegistryPortList, NativeListPortsReadsSerialComm) {
    HKEY key = nullptr;
    // Opens without creating, so a machine that has no such key skips instead of gaining one.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        GTEST_SKIP() << "cannot add a value to HKLM\\" << kSerialCommKey
                     << " (it needs an administrator and a machine with serial ports)";
    }
    const char kValueName[] = "\\Device\\KelvaneTestPort";
    const char kPort[] = "COM250";
    // sizeof counts the terminating NUL, so 7 bytes are stored.
    ASSERT_EQ(::RegSetValueExA(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kPort),
                               sizeof(kPort)),
              ERROR_SUCCESS);
    // The list must be taken while the value exists; the value is deleted before the check, so a
    // mismatch leaves nothing behind.
    const std::vector<std::string> ports = NativeCommApi().ListPorts();
    ::RegDeleteValueA(key, kValueName);
    ::RegCloseKey(key);
    EXPECT_NE(std::find(ports.begin(), ports.end(), kPort), ports.end());
}

}  // namespace
