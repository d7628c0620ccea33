// Against a real serial port with the device emulator waiting on it: under
// wine, scripts/test-windows.sh names one in KELVANE_TEST_DEVICE_PORT.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/discovery_bytes.h"
#include "link/serial_link.h"
#include "platform/win32/win32_comm_api.h"

namespace {

class Win32SerialPortTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* port = std::getenv("KELVANE_TEST_DEVICE_PORT");
        if (port == nullptr || *port == '\0') {
            GTEST_SKIP() << "set KELVANE_TEST_DEVICE_PORT to a COM port with qv7730-sim on it";
        }
        port_ = port;
    }

    HANDLE OpenRaw() {
        return ::CreateFileA(api_.PortPath(port_.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    }

    DCB ReadDcb() {
        const HANDLE h = OpenRaw();
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(::GetCommState(h, &dcb));
        ::CloseHandle(h);
        return dcb;
    }

    void WriteDcb(DCB dcb) {
        const HANDLE h = OpenRaw();
        EXPECT_TRUE(::SetCommState(h, &dcb));
        ::CloseHandle(h);
    }

    Win32CommApi api_;
    std::string port_;
};

// Only the four line fields change; what the port reported for the rest (here
// an end-of-file character set by someone else) goes back to it untouched.
TEST_F(Win32SerialPortTest, SettingTheLineKeepsEveryOtherFieldThePortReported) {
    DCB before = ReadDcb();
    const char originalEof = before.EofChar;
    before.EofChar = 0x1A;
    WriteDcb(before);

    const CommHandle h = api_.OpenPort(api_.PortPath(port_.c_str()));
    ASSERT_NE(h, kInvalidCommHandle);
    CommState state;
    ASSERT_TRUE(api_.GetCommState(h, state));
    EXPECT_EQ(state.BaudRate, before.BaudRate);
    EXPECT_EQ(state.ByteSize, before.ByteSize);
    state.BaudRate = 4800;
    state.ByteSize = 8;
    state.Parity = kNoParity;
    state.StopBits = kOneStopBit;
    EXPECT_TRUE(api_.SetCommState(h, state));
    EXPECT_TRUE(api_.CloseHandle(h));

    DCB after = ReadDcb();
    EXPECT_EQ(after.BaudRate, 4800u);
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.EofChar, 0x1A);
    EXPECT_EQ(after.XonChar, before.XonChar);
    EXPECT_EQ(after.XoffChar, before.XoffChar);
    EXPECT_EQ(after.fOutX, before.fOutX);
    EXPECT_EQ(after.fInX, before.fInX);
    EXPECT_EQ(after.fOutxCtsFlow, before.fOutxCtsFlow);
    EXPECT_EQ(after.fDtrControl, before.fDtrControl);
    EXPECT_EQ(after.fRtsControl, before.fRtsControl);

    after.EofChar = originalEof;
    WriteDcb(after);
}

// Open, time-outs, queue sizes, purge and a blocking read with the link's
// time-outs, all through the native backend: the device's beacon comes in.
TEST_F(Win32SerialPortTest, LinkHearsTheBeaconAt4800) {
    CSerialLink link;
    ASSERT_EQ(link.Open(port_.c_str(), 4800), SL_OK);
    ASSERT_NE(link.m_hComm, kInvalidCommHandle);
    std::uint8_t first = 0;
    EXPECT_TRUE(link.WaitByte(2000, &first));
    EXPECT_EQ(first, BEACON);
    link.Close();
    EXPECT_EQ(link.m_hComm, kInvalidCommHandle);
}

}  // namespace
