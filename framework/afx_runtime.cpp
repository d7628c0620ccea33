/*
 * Holds the process-wide pointer to the window system, which it does not own, and the
 * application's name, worked out on first use.
 */
#include "framework/afx_runtime.h"

#include "framework/executable_name.h"

namespace {
WindowSystem* g_windowSystem = nullptr;
}  // namespace

WindowSystem& AfxWindowSystem() {
    // There is no null check: a window system must be set first.
    return *g_windowSystem;
}

void AfxSetWindowSystem(WindowSystem* windowSystem) {
    g_windowSystem = windowSystem;
}

WindowSystemScope::WindowSystemScope(WindowSystem& windowSystem) : m_previous(g_windowSystem) {
    g_windowSystem = &windowSystem;
}

// Nested scopes must end in reverse order to restore the right pointer.
WindowSystemScope::~WindowSystemScope() {
    g_windowSystem = m_previous;
}

const std::string& AfxGetAppName() {
    static const std::string name = ExecutableStem();
    return name;
}
