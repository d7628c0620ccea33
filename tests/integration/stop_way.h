#pragma once
// The ways a command is told to stop, for tests that try each. A terminal's
// keys and its hang-up reach the whole foreground process group; `kill` a
// single process.

#include <signal.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

struct StopWay {
    const char* name;
    int signal;
    bool toGroup;
};

inline void PrintTo(const StopWay& way, std::ostream* os) {
    *os << way.name;
}

inline auto EveryStopWay() {
    return testing::Values(StopWay{"CtrlC", SIGINT, true}, StopWay{"Terminate", SIGTERM, false},
                           StopWay{"HangUp", SIGHUP, true}, StopWay{"Quit", SIGQUIT, true});
}

inline std::string StopWayName(const testing::TestParamInfo<StopWay>& info) {
    return info.param.name;
}
