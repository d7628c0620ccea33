// The spacing of the station's unit starts, on a virtual clock: the station
// asks to start a unit at each request time and starts it once Wait says so.

#include "station/start_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Returns when each request starts; requests must be in rising order. With spacing 0.010 and
// requests at 0 and 0.004, the second finds the clock at 0.004, waits 0.006 and starts at 0.010.
std::vector<double> StartTimes(double spacing, const std::vector<double>& requests) {
    StartPacing pacing(spacing);
    std::vector<double> starts;
    double now = 0;
    for (const double request : requests) {
        // A request made while an earlier one was still waiting is taken up only after that start;
        // the clock does not go back.
        now = std::max(now, request);
        now += pacing.Wait(now);
        // Reports the actual start, after the wait, as the next wait is measured from it.
        pacing.Started(now);
        starts.push_back(now);
    }
    return starts;
}

TEST(StartPacing, StartsComeSpacedApartButAreNotHeldBackFurther) {
    const struct {
        const char* what;
        double spacing;
        std::vector<double> requests;
        std::vector<double> starts;
    } cases[] = {
        {"all asked at once start one spacing apart, the first at once",
         0.010,
         {0, 0, 0, 0},
         {0, 0.010, 0.020, 0.030}},
        {"one asked within the spacing waits only for the rest of it",
         0.010,
         {0, 0.004},
         {0, 0.010}},
        {"one asked after a pause starts at once, and the pause is not saved up",
         0.010,
         {0, 1.0, 1.0},
         {0, 1.0, 1.010}},
        {"no spacing starts all at once", 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<double> starts = StartTimes(c.spacing, c.requests);
        ASSERT_EQ(starts.size(), c.starts.size()) << c.what;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Sums of decimal fractions are not exact in a double, hence the small tolerance.
            EXPECT_NEAR(starts[i], c.starts[i], 1e-9) << c.what << ", start " << i;
        }
    }
}

}  // namespace
