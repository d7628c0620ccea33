#pragma once
// The window system of Kelvane.exe: the dialog is a real modal dialog built
// from its template in the executable's resources, every control operation
// is the Win32 call on the control's window, and a worker's calls reach the
// UI thread as messages sent to the dialog (a real cross-thread SendMessage).

#include <atomic>
#include <functional>
#include <string>

#include "framework/window_system.h"

class Win32WindowSystem : public WindowSystem {
  public:
    INT_PTR RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void EndModal(int result) override;
    void WorkerEnded() override;
    bool EnableControl(UINT id, bool enable) override;
    bool IsControlEnabled(UINT id) override;
    void SetControlText(UINT id, const std::string& text) override;
    std::string GetControlText(UINT id) override;
    LRESULT SendControlMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefaultDialogMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    HICON LoadAppIcon(UINT id) override;
    bool IsIconic() override;
    RECT ClientRect() override;
    int SystemMetric(int index) override;
    HDC BeginPaint() override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;
    void EndPaint(HDC dc) override;
    int ShowMessageBox(const std::string& text, const std::string& title, UINT type) override;
    bool ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) override;
    bool OnUiThread() override;
    void SendToUi(const std::function<void()>& call) override;

    // The running dialog's window (null when none runs), for tests and tools.
    HWND DialogWindow() const { return m_hwnd.load(); }

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnDialogMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnWorkerEnded();
    // Around a modal loop that runs inside the dialog's own (a box, the
    // open-file dialog, the system's move, size and menu loops).
    void EnterNestedLoop();
    void LeaveNestedLoop();
    // A handler threw: the dialog ends, and the user is told once it has gone.
    void Fail(const char* what) noexcept;
    HWND Control(UINT id) const;

    CDialog* m_dialog = nullptr;                 // UI thread only
    const DialogTemplate* m_template = nullptr;  // UI thread only
    std::atomic<HWND> m_hwnd{nullptr};           // set before any worker starts
    std::atomic<DWORD> m_uiThread{0};            // 0: no dialog has run yet
    bool m_endRequested = false;                 // UI thread only
    int m_nestedLoops = 0;                       // UI thread only
    bool m_jobsEndedHeld = false;                // UI thread only: told once no nested loop runs
    int m_result = IDCANCEL;                     // UI thread only
    std::string m_failure;                       // UI thread only
    PAINTSTRUCT m_paint{};                       // between BeginPaint and EndPaint
};
