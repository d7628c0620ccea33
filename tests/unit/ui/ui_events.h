#pragma once
// Looking at what the user saw from a given moment on: the scripted window
// system's events after index `from`, and how many of them concern a control.

#include <cstddef>
#include <string>
#include <vector>

#include "framework/scripted/scripted_window_system.h"

inline std::vector<UiEvent> EventsSince(const ScriptedWindowSystem& ui, std::size_t from) {
    const std::vector<UiEvent>& events = ui.Events();
    return {events.begin() + static_cast<std::ptrdiff_t>(from), events.end()};
}

inline int CountOf(const std::vector<UiEvent>& events, UiEvent::Kind kind, UINT id = 0) {
    int count = 0;
    for (const UiEvent& event : events) {
        count += event.kind == kind && (id == 0 || event.id == id) ? 1 : 0;
    }
    return count;
}

inline std::vector<std::string> MessagesIn(const std::vector<UiEvent>& events) {
    std::vector<std::string> texts;
    for (const UiEvent& event : events) {
        if (event.kind == UiEvent::Kind::MessageBox) {
            texts.push_back(event.text);
        }
    }
    return texts;
}

inline std::vector<std::string> Described(const std::vector<UiEvent>& events) {
    std::vector<std::string> lines;
    for (const UiEvent& event : events) {
        lines.push_back(Describe(event));
    }
    return lines;
}
