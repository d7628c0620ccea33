#pragma once
// The ways a user closes the dialog, with what DoModal then returns: a table
// for tests that close it at some moment by each of them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/headless/headless_window_system.h"

struct GestureCase {
    const char* name;
    CloseGesture gesture;
    INT_PTR result;
};

// Failure messages name the case.
inline void PrintTo(const GestureCase& c, std::ostream* os) {
    *os << c.name;
}

inline const auto kCloseGestures =
    ::testing::Values(GestureCase{"escape", CloseGesture::Escape, IDCANCEL},
                      GestureCase{"close_box", CloseGesture::CloseBox, IDCANCEL},
                      GestureCase{"alt_f4", CloseGesture::AltF4, IDCANCEL},
                      GestureCase{"enter", CloseGesture::Enter, IDOK});

inline std::string GestureName(const ::testing::TestParamInfo<GestureCase>& info) {
    return info.param.name;
}
