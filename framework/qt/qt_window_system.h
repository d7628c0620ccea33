#pragma once
// The window system of kelvane on the Linux desktop: the dialog and its
// controls are Qt widgets built from the dialog's template, laid out in
// pixels converted from dialog units with the metrics of its font. A worker's
// call reaches the UI thread through a queue of our own, woken by Qt's queued
// invocation; the worker waits until the call has run (SendMessage's
// contract). The queue's mutex and condition variable are what orders the
// worker's and the UI thread's memory, so ThreadSanitizer sees it even though
// Qt's libraries are not instrumented.

#include <QEventLoop>
#include <QIcon>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/window_system.h"

class DialogWindow;
class QWidget;

class QtWindowSystem : public QObject, public WindowSystem {
    Q_OBJECT

  public:
    // The object name of the dialog's window; each control's is "control-<id>".
    static constexpr const char* kDialogObjectName = "kelvaneDialog";
    static constexpr const char* kMessageBoxObjectName = "kelvaneMessage";
    static constexpr const char* kFileDialogObjectName = "kelvaneOpenFile";

    // Made on the thread that runs the dialog (the one QApplication runs on).
    QtWindowSystem();
    ~QtWindowSystem() override;

    // The program's icon in both of its sizes, from the resources built in.
    static QIcon AppIcon();
    // The running dialog's window (null when none runs), on the UI thread.
    QWidget* DialogWidget() const;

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

  private slots:
    // Both run on the UI thread, invoked by name from a worker's thread so that
    // no object of ours crosses threads inside Qt's event.
    void RunQueuedCalls();
    void HandleWorkerEnded();

  private:
    struct Control {
        ControlKind kind = ControlKind::Static;
        QWidget* widget = nullptr;  // owned by the dialog's window
        std::string text;
        bool multiline = false;
        int lower = 0;
        int upper = 100;
        int pos = 0;
    };
    struct PendingCall {
        const std::function<void()>* call;
        std::exception_ptr error;
        bool done = false;
    };

    void BuildWindow(const DialogTemplate& dialogTemplate);
    void AddControl(const ControlTemplate& control, const QFont& font, int baseX, int baseY);
    void ShowText(Control& control);
    // A message to the dialog from the window or a control; what a handler
    // throws ends the dialog (Fail) instead of unwinding through Qt.
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Notify(UINT id, WORD code);
    void FinishIfIdle();
    // Around a modal loop that runs inside the dialog's own (a box, the file dialog).
    void EnterNestedLoop();
    void LeaveNestedLoop();
    void Fail(const char* what) noexcept;
    Control* Find(UINT id);

    std::atomic<std::thread::id> m_uiThread{};  // no id: no dialog has run yet
    std::mutex m_callsMutex;
    std::condition_variable m_callDone;
    std::deque<PendingCall*> m_calls;  // under m_callsMutex

    CDialog* m_dialog = nullptr;  // UI thread only, from here on
    std::unique_ptr<DialogWindow> m_window;
    std::map<UINT, Control> m_controls;
    QEventLoop* m_loop = nullptr;
    bool m_endRequested = false;
    bool m_finished = false;
    int m_nestedLoops = 0;
    bool m_jobsEndedHeld = false;
    int m_result = IDCANCEL;
    std::string m_failure;
};
