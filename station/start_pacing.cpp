/*
 * Turns the last start and the spacing into seconds left, never below zero.
 */
#include "station/start_pacing.h"

#include <algorithm>

double StartPacing::Wait(double now) const {
    if (!m_lastStart) {
        return 0;
    }
    return std::max(0.0, *m_lastStart + m_spacing - now);
}
