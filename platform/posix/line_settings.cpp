#include "platform/posix/line_settings.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

static_assert(sizeof(termios) <= sizeof(CommState::native), "termios must fit the native blob");

constexpr std::pair<std::uint32_t, speed_t> kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr std::pair<std::uint8_t, tcflag_t> kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

std::uint32_t BaudOf(speed_t speed) {
    for (const auto& [baud, code] : kSpeeds) {
        if (code == speed) {
            return baud;
        }
    }
    return 0;
}

bool SpeedOf(std::uint32_t baud, speed_t& speed) {
    for (const auto& [rate, code] : kSpeeds) {
        if (rate == baud) {
            speed = code;
            return true;
        }
    }
    return false;
}

std::uint8_t ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) {
        return kNoParity;
    }
    if ((cflag & CMSPAR) != 0) {
        return (cflag & PARODD) != 0 ? kMarkParity : kSpaceParity;
    }
    return (cflag & PARODD) != 0 ? kOddParity : kEvenParity;
}

bool ParityBits(std::uint8_t parity, tcflag_t& bits) {
    switch (parity) {
        case kNoParity:
            bits = 0;
            return true;
        case kOddParity:
            bits = PARENB | PARODD;
            return true;
        case kEvenParity:
            bits = PARENB;
            return true;
        case kMarkParity:
            bits = PARENB | CMSPAR | PARODD;
            return true;
        case kSpaceParity:
            bits = PARENB | CMSPAR;
            return true;
        default:
            return false;
    }
}

}  // namespace

void ToCommState(const termios& tio, CommState& state) {
    state.BaudRate = BaudOf(cfgetospeed(&tio));
    state.ByteSize = 0;
    for (const auto& [size, bits] : kByteSizes) {
        if ((tio.c_cflag & CSIZE) == bits) {
            state.ByteSize = size;
        }
    }
    state.Parity = ParityOf(tio.c_cflag);
    state.StopBits = (tio.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
    std::memcpy(state.native.data(), &tio, sizeof tio);
}

bool FromCommState(const CommState& state, termios& tio) {
    std::memcpy(&tio, state.native.data(), sizeof tio);
    speed_t speed{};
    tcflag_t parity = 0;
    if (!SpeedOf(state.BaudRate, speed) || !ParityBits(state.Parity, parity) ||
        (state.StopBits != kOneStopBit && state.StopBits != kTwoStopBits)) {
        return false;
    }
    // CS5 is 0, so whether a size matched is kept apart from its bits.
    const auto size =
        std::find_if(std::begin(kByteSizes), std::end(kByteSizes),
                     [&](const auto& entry) { return entry.first == state.ByteSize; });
    if (size == std::end(kByteSizes)) {
        return false;
    }
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= size->second | parity | (state.StopBits == kTwoStopBits ? CSTOPB : 0);
    return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0;
}

void MakeRaw(termios& tio) {
    // IXON goes with the rest of the input processing, as in cfmakeraw(): the
    // device's answers are binary, and with IXON a 0x13 among them (a version
    // byte, a block count) would be swallowed and would stop all output.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The receiver on, and the port usable without a carrier (a Win32 port
    // neither needs DCD nor hangs up when it drops).
    tio.c_cflag |= CREAD | CLOCAL;
    // VMIN 1, VTIME 0: poll() reports input from the first byte on (with a
    // larger VMIN it waits for that many), and a non-blocking read of nothing
    // fails with EAGAIN, so that a read of 0 bytes means the line hung up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}
