#pragma once
// The framework's process-wide state: the window system in use, the title of
// message boxes, and the carrying of a call to the UI thread.

#include <string>
#include <type_traits>

#include "framework/window_system.h"

// The window system the framework works through; set by the front end before
// the application object runs.
WindowSystem& AfxWindowSystem();
void AfxSetWindowSystem(WindowSystem* windowSystem);

// Makes `windowSystem` the framework's for the life of this object.
class WindowSystemScope {
  public:
    explicit WindowSystemScope(WindowSystem& windowSystem);
    ~WindowSystemScope();
    WindowSystemScope(const WindowSystemScope&) = delete;
    WindowSystemScope& operator=(const WindowSystemScope&) = delete;

  private:
    WindowSystem* m_previous;
};

// The executable's file name without its extension: the application's name,
// and the title of every message box.
const std::string& AfxGetAppName();

// Runs `call` on the UI thread: directly when called there, otherwise carried
// there while the calling thread waits (SendMessage's contract).
template <class Call>
auto AfxCallOnUi(Call&& call) -> std::invoke_result_t<Call&> {
    using Result = std::invoke_result_t<Call&>;
    WindowSystem& windowSystem = AfxWindowSystem();
    if (windowSystem.OnUiThread()) {
        return call();
    }
    if constexpr (std::is_void_v<Result>) {
        windowSystem.SendToUi(call);
    } else {
        Result result{};
        windowSystem.SendToUi([&] { result = call(); });
        return result;
    }
}
