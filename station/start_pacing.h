#pragma once
// When the station starts its next unit. Each unit's process starts with a
// burst of work (loading the program, reading its copy of the image, looking
// for the device), and a device that was woken waits only so long for its
// greeting: started all in the same instant, on a host with fewer cores than
// units, some units' processes are not run in time. Starts are therefore
// spaced a little apart; the spacing is small against a download, so the
// station's time grows by little.

#include <cstddef>
#include <optional>

class StartPacing {
  public:
    // At least `spacingSeconds` between two starts.
    explicit StartPacing(double spacingSeconds) : m_spacing(spacingSeconds) {}

    // Seconds from `now` until the next unit may start; 0: at once.
    double Wait(double now) const;
    // A unit was started at `now`.
    void Started(double now) { m_lastStart = now; }

  private:
    double m_spacing;
    std::optional<double> m_lastStart;
};
