#pragma once
// Durations on the simulated line's virtual clock, which counts microseconds.

#include "sim/sim_peer.h"

inline constexpr SimMicros kMs = 1000;
