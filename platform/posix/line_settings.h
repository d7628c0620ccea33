#pragma once
// The line settings record on termios: the four line fields map to the speed
// and the CSIZE, PARENB/PARODD/CMSPAR and CSTOPB bits; the whole termios rides
// along in CommState::native so that writing the record back leaves flow
// control, special characters and modem control as the port had them.

#include <termios.h>

#include "platform/comm_api.h"

// Win32 parity and stop-bit codes beyond kNoParity and kOneStopBit.
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;
inline constexpr std::uint8_t kTwoStopBits = 2;

// Fills the four line fields from `tio` and keeps `tio` itself in state.native.
void ToCommState(const termios& tio, CommState& state);

// The termios kept in state.native with the four line fields of `state` applied.
// False when a field has a value this system cannot set (an unsupported baud
// rate, for one); `tio` is then unusable.
bool FromCommState(const CommState& state, termios& tio);

// Turns off the terminal's processing of input and output (echo, line
// editing, signals, CR/LF mapping, XON/XOFF characters taken out of the input)
// and makes reads return what is there. Hardware flow control, IXOFF, the line
// fields and the special characters other than VMIN and VTIME stay as they are.
void MakeRaw(termios& tio);
