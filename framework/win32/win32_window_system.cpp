#include "framework/win32/win32_window_system.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "framework/afx_runtime.h"
#include "framework/dialog.h"
#include "framework/worker_threads.h"

namespace {

// The dialog's private messages. WM_APP + 1 is the framework's WM_KV_JOBS_ENDED.
constexpr UINT kCallOnUiMessage = WM_APP + 2;  // lParam: the CarriedCall
constexpr UINT kWorkerEndedMessage = WM_APP + 3;

// Room for the longest path the system knows, not only MAX_PATH.
constexpr std::size_t kFileNameBuffer = 32768;

// A worker's call, run by the dialog procedure on the UI thread. What it
// throws goes back to the worker, as if the call had run there.
struct CarriedCall {
    const std::function<void()>* call;
    std::exception_ptr error;
};

void InitProgressBarClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof(controls);
        controls.dwICC = ICC_PROGRESS_CLASS;
        InitCommonControlsEx(&controls);
    });
}

// A dialog that its template places at 0,0 (and that has no owner) is
// centred on the screen, in the area that the taskbar leaves free.
void CentreOnScreen(HWND hwnd) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT window{};
    if (!GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(hwnd, &window)) {
        return;
    }
    const RECT& work = monitor.rcWork;
    const long x = work.left + ((work.right - work.left) - (window.right - window.left)) / 2;
    const long y = work.top + ((work.bottom - work.top) - (window.bottom - window.top)) / 2;
    // A dialog larger than the screen keeps its caption on it.
    SetWindowPos(hwnd, nullptr, static_cast<int>(std::max(x, work.left)),
                 static_cast<int>(std::max(y, work.top)), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// F1 is the Help command only with Shift, Ctrl and Alt up.
bool ModifierKeyHeld() {
    return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

}  // namespace

INT_PTR Win32WindowSystem::RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) {
    InitProgressBarClass();
    m_dialog = &dialog;
    m_template = &dialogTemplate;
    m_endRequested = false;
    m_result = IDCANCEL;
    m_failure.clear();
    m_nestedLoops = 0;
    m_jobsEndedHeld = false;
    m_uiThread = GetCurrentThreadId();
    const INT_PTR result =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogTemplate.id), nullptr,
                        &Win32WindowSystem::DialogProc, reinterpret_cast<LPARAM>(this));
    m_hwnd = nullptr;
    m_dialog = nullptr;
    m_template = nullptr;
    if (!m_failure.empty()) {
        const std::string text = AfxGetAppName() +
                                 " closed after an unexpected error: " + m_failure +
                                 "\n\nStart it again. If a download was running, run the "
                                 "download again before you switch the device off.";
        MessageBoxA(nullptr, text.c_str(), AfxGetAppName().c_str(), MB_OK | MB_ICONERROR);
        return -1;
    }
    return result;
}

void Win32WindowSystem::EndModal(int result) {
    m_endRequested = true;
    m_result = result;
    const HWND hwnd = m_hwnd;
    ShowWindow(hwnd, SW_HIDE);
    // With a worker still running, the dialog stays (hidden) and serves its
    // calls; the last worker's end ends it (OnWorkerEnded).
    if (AfxRunningWorkers() == 0) {
        ::EndDialog(hwnd, result);
    }
}

void Win32WindowSystem::WorkerEnded() {
    if (const HWND hwnd = m_hwnd; hwnd != nullptr) {
        PostMessageA(hwnd, kWorkerEndedMessage, 0, 0);
    }
}

void Win32WindowSystem::OnWorkerEnded() {
    AfxReapWorkers();
    if (AfxRunningWorkers() > 0) {
        return;
    }
    if (m_endRequested) {
        ::EndDialog(m_hwnd, m_result);
    } else if (m_nestedLoops > 0) {
        // Posted messages reach us from inside a box's loop too; what the
        // dialog does at the jobs' end waits until the box has gone.
        m_jobsEndedHeld = true;
    } else {
        m_dialog->HandleMessage(WM_KV_JOBS_ENDED, 0, 0);
    }
}

void Win32WindowSystem::EnterNestedLoop() {
    ++m_nestedLoops;
}

void Win32WindowSystem::LeaveNestedLoop() {
    if (--m_nestedLoops == 0 && m_jobsEndedHeld) {
        m_jobsEndedHeld = false;
        // Handled by the dialog's own loop once the code that ran the nested
        // loop has returned to it.
        PostMessageA(m_hwnd, kWorkerEndedMessage, 0, 0);
    }
}

bool Win32WindowSystem::EnableControl(UINT id, bool enable) {
    const HWND control = Control(id);
    // A disabled window loses the keyboard focus to no window at all, and keys
    // then reach neither the dialog nor its Esc: a button clicked with the
    // mouse holds the focus as its handler disables it. The focus goes on to
    // the next enabled control first, as Tab would move it.
    if (!enable && control != nullptr && GetFocus() == control) {
        SendMessageA(m_hwnd, WM_NEXTDLGCTL, 0, FALSE);
    }
    return ::EnableWindow(control, enable ? TRUE : FALSE) != FALSE;
}

bool Win32WindowSystem::IsControlEnabled(UINT id) {
    return ::IsWindowEnabled(Control(id)) != FALSE;
}

void Win32WindowSystem::SetControlText(UINT id, const std::string& text) {
    SetDlgItemTextA(m_hwnd, static_cast<int>(id), text.c_str());
}

std::string Win32WindowSystem::GetControlText(UINT id) {
    const int length = GetWindowTextLengthA(Control(id));
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const UINT copied =
        GetDlgItemTextA(m_hwnd, static_cast<int>(id), text.data(), static_cast<int>(text.size()));
    text.resize(copied);
    return text;
}

LRESULT Win32WindowSystem::SendControlMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(Control(id), message, wParam, lParam);
}

LRESULT Win32WindowSystem::DefaultDialogMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Not sent to the dialog, which would hand it to the dialog's handlers again.
    return DefWindowProcA(m_hwnd, message, wParam, lParam);
}

HICON Win32WindowSystem::LoadAppIcon(UINT id) {
    return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

bool Win32WindowSystem::IsIconic() {
    return ::IsIconic(m_hwnd) != FALSE;
}

RECT Win32WindowSystem::ClientRect() {
    RECT client{};
    GetClientRect(m_hwnd, &client);
    return client;
}

int Win32WindowSystem::SystemMetric(int index) {
    return GetSystemMetrics(index);
}

HDC Win32WindowSystem::BeginPaint() {
    return ::BeginPaint(m_hwnd, &m_paint);
}

void Win32WindowSystem::DrawIcon(HDC dc, int x, int y, HICON icon) {
    ::DrawIcon(dc, x, y, icon);
}

void Win32WindowSystem::EndPaint(HDC) {
    ::EndPaint(m_hwnd, &m_paint);
}

int Win32WindowSystem::ShowMessageBox(const std::string& text, const std::string& title,
                                      UINT type) {
    EnterNestedLoop();
    const int answer = MessageBoxA(m_hwnd, text.c_str(), title.c_str(), type);
    LeaveNestedLoop();
    return answer;
}

bool Win32WindowSystem::ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) {
    // "text|pattern|" pairs become the system's NUL-separated list, which
    // ends with an empty string.
    std::string filter = request.filter;
    std::replace(filter.begin(), filter.end(), '|', '\0');
    filter.push_back('\0');
    std::vector<char> file(kFileNameBuffer, '\0');
    request.fileName.copy(file.data(), file.size() - 1);

    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hwnd;
    dialog.lpstrFilter = request.filter.empty() ? nullptr : filter.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrDefExt =
        request.defaultExtension.empty() ? nullptr : request.defaultExtension.c_str();
    dialog.Flags = request.flags | OFN_EXPLORER;
    EnterNestedLoop();
    const BOOL chosen = GetOpenFileNameA(&dialog);
    LeaveNestedLoop();
    if (!chosen) {
        return false;
    }
    path = file.data();
    return true;
}

bool Win32WindowSystem::OnUiThread() {
    const DWORD uiThread = m_uiThread;
    return uiThread == 0 || uiThread == GetCurrentThreadId();
}

void Win32WindowSystem::SendToUi(const std::function<void()>& call) {
    CarriedCall carried{&call, nullptr};
    SendMessageA(m_hwnd, kCallOnUiMessage, 0, reinterpret_cast<LPARAM>(&carried));
    if (carried.error) {
        std::rethrow_exception(carried.error);
    }
}

INT_PTR CALLBACK Win32WindowSystem::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    }
    auto* self = reinterpret_cast<Win32WindowSystem*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (self == nullptr) {
        return FALSE;  // before WM_INITDIALOG (WM_SETFONT): the system's handling
    }
    // Nothing may unwind through the system's code that called us.
    try {
        return self->OnDialogMessage(hwnd, message, wParam, lParam);
    } catch (const std::exception& error) {
        self->Fail(error.what());
    } catch (...) {
        self->Fail("an error of unknown kind");
    }
    return TRUE;
}

INT_PTR Win32WindowSystem::OnDialogMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            m_hwnd = hwnd;
            if (m_template->x == 0 && m_template->y == 0) {
                CentreOnScreen(hwnd);
            }
            m_dialog->HandleInitDialog();
            return TRUE;  // the dialog manager sets the first focus
        case kCallOnUiMessage: {
            auto* carried = reinterpret_cast<CarriedCall*>(lParam);
            try {
                (*carried->call)();
            } catch (...) {
                carried->error = std::current_exception();
            }
            return TRUE;
        }
        case kWorkerEndedMessage:
            OnWorkerEnded();
            return TRUE;
        // The system's own modal loops: moving or sizing the window, its menu.
        case WM_ENTERSIZEMOVE:
        case WM_ENTERMENULOOP:
            EnterNestedLoop();
            return FALSE;
        case WM_EXITSIZEMOVE:
        case WM_EXITMENULOOP:
            LeaveNestedLoop();
            return FALSE;
        case WM_WINDOWPOSCHANGING:
            // The dialog manager shows the dialog when its queue first runs
            // empty, which can come after the user closed it during a job.
            if (m_endRequested) {
                reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
            }
            return FALSE;
        default:
            break;
    }
    if (m_dialog->IsEnding()) {
        return FALSE;  // over for the user: the system's own handling (painting) only
    }
    switch (message) {
        case WM_COMMAND:
        case WM_PAINT:
            m_dialog->HandleMessage(message, wParam, lParam);
            return TRUE;
        case WM_QUERYDRAGICON:
            // One of the messages whose result a dialog procedure returns itself.
            return static_cast<INT_PTR>(m_dialog->HandleMessage(message, wParam, lParam));
        case WM_HELP:
            // Sent by the system for F1; the framework's Help command.
            if (!ModifierKeyHeld()) {
                m_dialog->HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

void Win32WindowSystem::Fail(const char* what) noexcept {
    try {
        if (m_failure.empty()) {
            m_failure = what;
        }
        m_dialog->EndDialog(-1);
    } catch (...) {
        // Nothing more can be done here: the window procedure must return.
    }
}

HWND Win32WindowSystem::Control(UINT id) const {
    return GetDlgItem(m_hwnd, static_cast<int>(id));
}
