/*
 * Carries out the serial operations through Win32 calls, converting handles, BOOL results and
 * structures on the way. A port's settings make a round trip: GetCommState keeps the whole DCB in
 * the record and SetCommState rebuilds it from there, so a CommState has to be filled by a
 * successful read before it is written back. OpenPort leaves two results beside the handle, the
 * last error and a classified fault; both belong to the thread, so LastErrorText and
 * LastOpenFailure must be called on the thread that opened.
 */
#include "platform/win32/win32_comm_api.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/registry_port_list.h"
#include "platform/win32/system_message.h"

// The link only changes four fields; the rest of the port's DCB rides along
// in the record's native bytes.
static_assert(sizeof(DCB) <= sizeof(CommState::native));
// PurgeComm passes its flags on unconverted, so these values must equal the Win32 ones; parity and
// stop bits go into the DCB in the same way.
static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
              kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR);
static_assert(kNoParity == NOPARITY && kOneStopBit == ONESTOPBIT);

namespace {

HANDLE ToHandle(CommHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

// CreateFile needs the device prefix for ports from COM10 on: "COM12" becomes "\\.\COM12".
std::string Win32CommApi::PortPath(const char* name) {
    return std::string("\\\\.\\") + name;
}

namespace {

// Why this thread's last open failed; Windows keeps its last error per thread too.
thread_local OpenFault t_lastOpenFault = OpenFault::none;

OpenFault ClassifyOpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return OpenFault::notFound;
        // A COM port that another program has open answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return OpenFault::inUse;
        default:
            return OpenFault::other;
    }
}

}  // namespace

CommHandle Win32CommApi::OpenPort(const std::string& path) {
    // Share mode 0: a port that another program holds does not open.
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    // Taken at once and put back below, so that the bookkeeping in between cannot change the error
    // that LastErrorText reads later.
    const DWORD error = ::GetLastError();
    t_lastOpenFault = h == INVALID_HANDLE_VALUE ? ClassifyOpenError(error) : OpenFault::none;
    ::SetLastError(error);
    return reinterpret_cast<CommHandle>(h);
}

OpenFailure Win32CommApi::LastOpenFailure() {
    return OpenFailure{t_lastOpenFault, {}, {}};
}

bool Win32CommApi::GetCommState(CommHandle h, CommState& state) {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!::GetCommState(ToHandle(h), &dcb)) {
        return false;
    }
    state.BaudRate = dcb.BaudRate;
    state.ByteSize = dcb.ByteSize;
    state.Parity = dcb.Parity;
    state.StopBits = dcb.StopBits;
    std::memcpy(state.native.data(), &dcb, sizeof(dcb));
    return true;
}

bool Win32CommApi::SetCommState(CommHandle h, const CommState& state) {
    DCB dcb;
    // The saved bytes go in first and the four fields over them; the other way round, the old
    // settings would overwrite the new ones.
    std::memcpy(&dcb, state.native.data(), sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = state.BaudRate;
    dcb.ByteSize = state.ByteSize;
    dcb.Parity = state.Parity;
    dcb.StopBits = state.StopBits;
    return ::SetCommState(ToHandle(h), &dcb) != FALSE;
}

bool Win32CommApi::SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) {
    COMMTIMEOUTS native{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                        timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                        timeouts.WriteTotalTimeoutConstant};
    return ::SetCommTimeouts(ToHandle(h), &native) != FALSE;
}

bool Win32CommApi::SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    return ::SetupComm(ToHandle(h), inQueue, outQueue) != FALSE;
}

bool Win32CommApi::PurgeComm(CommHandle h, std::uint32_t flags) {
    return ::PurgeComm(ToHandle(h), flags) != FALSE;
}

// An adapter's latency timer is a setting of its Windows driver, made in the
// port's properties: there is no call to make here, and nothing was refused.
bool Win32CommApi::RequestLowLatency(CommHandle) {
    return true;
}

bool Win32CommApi::ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                            std::uint32_t* received) {
    // DWORD and std::uint32_t are different types on Windows, hence the local count. A read that
    // times out still succeeds, with n at 0 or short of count.
    DWORD n = 0;
    const BOOL ok = ::ReadFile(ToHandle(h), buffer, count, &n, nullptr);
    *received = n;
    return ok != FALSE;
}

bool Win32CommApi::WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                             std::uint32_t* written) {
    DWORD n = 0;
    const BOOL ok = ::WriteFile(ToHandle(h), buffer, count, &n, nullptr);
    *written = n;
    return ok != FALSE;
}

bool Win32CommApi::CloseHandle(CommHandle h) {
    return ::CloseHandle(ToHandle(h)) != FALSE;
}

std::uint32_t Win32CommApi::GetTickCount() {
    return ::GetTickCount();
}

void Win32CommApi::Sleep(std::uint32_t ms) {
    ::Sleep(ms);
}

std::vector<std::string> Win32CommApi::ListPorts() {
    return ListRegistryPorts(kSerialCommKey);
}

// Looks at the first character alone: an empty name gives false, and name must not be null.
bool Win32CommApi::TriesRememberedPortFirst(const char* name) {
    return name[0] == 'C';
}

std::string Win32CommApi::LastErrorText() {
    return SystemMessageText(::GetLastError());
}
