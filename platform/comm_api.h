#pragma once
// The operating system's serial calls, as the serial link needs them. One
// native backend per platform (win32/, posix/); tests hand the link a
// simulated one instead. The shape follows the Win32 calls the link was
// designed around, so the win32 backend is a thin pass-through.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using CommHandle = std::uintptr_t;
inline constexpr CommHandle kInvalidCommHandle = ~CommHandle{0};  // all bits set, as Win32

// Line settings record. The link changes only the four named fields; the
// backend keeps everything else the port reported in `native` so that writing
// the record back leaves flow control, special characters etc. as they were.
struct CommState {
    std::uint32_t DCBlength = 0;
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    alignas(8) std::array<std::uint8_t, 128> native{};
};
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOneStopBit = 0;

// Read and write time-outs in milliseconds, with the Win32 meaning of each field.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;
inline constexpr std::uint32_t kPurgeAll =
    kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
inline constexpr std::uint32_t kPurgeInput = kPurgeRxAbort | kPurgeRxClear;

// Why an open of a port failed, in terms a user can act on.
enum class OpenFault : std::uint8_t {
    none,
    notFound,      // no such port (any more)
    inUse,         // another program holds it
    accessDenied,  // this user may not open it
    notSerial,     // it opens, but is no serial port (a regular file, /dev/null)
    other,
};

struct OpenFailure {
    OpenFailure() = default;
    OpenFailure(OpenFault whatFailed, std::string heldBy, std::string groupThatMay)
        : fault(whatFailed), holder(std::move(heldBy)), group(std::move(groupThatMay)) {}

    OpenFault fault = OpenFault::none;
    std::string holder;  // inUse: the program that holds it, "minicom (process 812)", when known
    std::string group;   // accessDenied: a group (not root's) whose members may read and write it
    std::string owner;   // accessDenied with no such group: the user who owns it, when known
    // accessDenied on a USB adapter: its vendor and product IDs, for a udev rule; 0 otherwise.
    std::uint16_t usbVendor = 0;
    std::uint16_t usbProduct = 0;
};

class CommApi {
  public:
    virtual ~CommApi() = default;

    // The path that opens the port with this short name ("\\.\COM3", "/dev/ttyUSB0").
    virtual std::string PortPath(const char* name) = 0;
    // Exclusive read/write open of an existing port; kInvalidCommHandle on failure.
    virtual CommHandle OpenPort(const std::string& path) = 0;
    virtual bool GetCommState(CommHandle h, CommState& state) = 0;
    virtual bool SetCommState(CommHandle h, const CommState& state) = 0;
    virtual bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) = 0;
    virtual bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool PurgeComm(CommHandle h, std::uint32_t flags) = 0;
    // Asks the port's driver to hand on received bytes at once rather than
    // batch them (a USB adapter's latency timer drops from 16 ms to 1 ms).
    // False when the port refuses; it is then used as it is.
    virtual bool RequestLowLatency(CommHandle h) = 0;
    // Blocks until the time-out rules end the read; *received says how many came.
    virtual bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                          std::uint32_t* received) = 0;
    virtual bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) = 0;
    virtual bool CloseHandle(CommHandle h) = 0;
    // Milliseconds since some start, wrapping at 2^32.
    virtual std::uint32_t GetTickCount() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    // The system's serial ports as short names, in the system's order.
    virtual std::vector<std::string> ListPorts() = 0;
    // Whether discovery tries this remembered device port before the others. On
    // Windows only COM names qualify; elsewhere any remembered name does.
    virtual bool TriesRememberedPortFirst(const char* name) = 0;
    // The system's reason for the last call of this thread that failed, such as
    // "Permission denied", for messages that name the operation, port and reason.
    virtual std::string LastErrorText() = 0;
    // Why this thread's last OpenPort failed; fault none after one that succeeded.
    virtual OpenFailure LastOpenFailure() = 0;
    // Between these, the opens belong to one walk over the ports (discovery
    // and the link that follows it, or a listen on every port): a backend may
    // find out once for all of them which ports other programs hold. Walks nest.
    virtual void BeginPortWalk() {}
    virtual void EndPortWalk() {}
};

// A walk over the ports, for as long as this lives.
class PortWalk {
  public:
    explicit PortWalk(CommApi& api) : m_api(api) { m_api.BeginPortWalk(); }
    ~PortWalk() { m_api.EndPortWalk(); }
    PortWalk(const PortWalk&) = delete;
    PortWalk& operator=(const PortWalk&) = delete;

  private:
    CommApi& m_api;
};

// The backend of the platform this program was built for; lives as long as the process.
CommApi& NativeCommApi();
