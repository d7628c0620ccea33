#pragma once
// The one serial port through which the updater talks to the device: open at a
// baud rate with 8N1, byte reads and writes bounded by fixed time-outs, timed
// waits, and discovery of the port on which the device sends its beacon.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/comm_api.h"

enum : int {
    SL_OK = 1,
    SL_NO_DATA = 3,
    SL_NOT_WRITTEN = 4,
    SL_UNAVAILABLE = 5,
    SL_NO_PORTS = 6,
    SL_BAD_BAUD = 7,
};

class CSerialLink {
  public:
    static constexpr int kPortSlots = 20;
    static constexpr int kPortNameSize = 10;  // 9 characters and the terminating NUL
    static constexpr std::uint32_t kMaxReadCount = 132;

    // Whether a port name fits a slot of the table; discovery skips one that
    // does not, since cut short it could name another port.
    static constexpr bool FitsPortSlot(std::string_view name) {
        return name.size() < static_cast<std::size_t>(kPortNameSize);
    }

    CSerialLink();  // the default platform: native, unless a front end chose another
    explicit CSerialLink(CommApi& api);
    // The platform of links made from now on with the default constructor;
    // nullptr returns to the native backend. kelvane-cli sets its own port list
    // or byte trace here before the dialog and its link are made.
    static void UseDefaultPlatform(CommApi* api);
    virtual ~CSerialLink();
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    int Open(const char* name, std::uint32_t baud);
    void Close();
    int ReadByte(std::uint8_t* dst);
    int Read(std::uint8_t* dst, std::uint32_t count);
    int WriteByte(std::uint8_t value);
    int Write(const std::uint8_t* src, std::uint32_t count);
    bool WaitByte(std::uint32_t ms, std::uint8_t* dst);
    bool WaitBytes(std::uint32_t ms, std::uint8_t* dst, std::uint32_t count);
    int FindDevice(std::uint8_t expected, std::uint32_t baud);

    // Ends the link's use for good, from any thread: a wait that is running
    // returns false after its current read, and from then on every open, read,
    // write and wait fails at once. The dialog calls it when it closes while a
    // job still runs, so the job ends without waiting out its time-outs.
    void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // The platform calls behind this link; the jobs purge m_hComm through it.
    CommApi& Platform() { return m_api; }
    // Slot i of the port table as the last discovery wrote it.
    const char* PortSlot(int i) const { return m_szPortList[i]; }
    // How many ports the last discovery listed (also those beyond the table's slots).
    std::size_t ListedPortCount() const { return m_listedPorts; }

  private:
    bool IsOpen() const { return m_hComm != kInvalidCommHandle; }
    template <typename ReadOnce>
    bool WaitFor(std::uint32_t ms, ReadOnce read);
    bool BeaconAnswered(const char* name, std::uint8_t expected, std::uint32_t baud);
    void WakeAndClose();

    CommApi& m_api;
    std::size_t m_listedPorts = 0;
    std::atomic<bool> m_cancelled{false};
    bool m_lastReadFailed = false;  // the system failed the last read (not a time-out)

  public:
    CommHandle m_hComm = kInvalidCommHandle;

  private:
    char m_szPortList[kPortSlots][kPortNameSize] = {};

  public:
    char m_szDevicePort[kPortNameSize] = {};

  private:
    CommTimeouts m_timeouts;
    CommState m_dcb;
};
