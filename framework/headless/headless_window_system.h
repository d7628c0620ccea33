#pragma once
// A window system without windows: the dialog's controls are state, the UI
// thread is whichever thread runs the dialog, and a worker's control calls
// reach it through a queue. What the user would see is handed to a sink as
// events; message boxes and file dialogs are answered by the backend that
// builds on this one (scripted for tests, console for kelvane-cli).
//
// The user's actions (typing, pressing a button, closing the dialog) are a
// script played on the UI thread: an action waits either for the dialog to
// be idle (no job runs and no call is queued) or for an event it names; in
// the second case it runs right after the call that raised the event, while
// the worker that made that call still waits, so the moment is exact. When
// the script has run out and the dialog is idle, the user closes it (Esc).

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "framework/headless/ui_event.h"
#include "framework/headless/ui_queue.h"
#include "framework/window_system.h"

enum class CloseGesture { Escape, CloseBox, AltF4, Enter };

class HeadlessWindowSystem : public WindowSystem {
  public:
    using Trigger = std::function<bool(const UiEvent&)>;
    using Act = std::function<void(HeadlessWindowSystem&)>;

    // Queues a user action for when the dialog is idle, or, with a trigger, for
    // right after the first later event that satisfies it.
    void Then(Act act, Trigger trigger = {});

    // User actions, to be called from an action (on the UI thread).
    // Types text at the end of the edit's text, one character at a time; each
    // character raises the edit's change notification.
    void Type(UINT id, const std::string& text);
    // Replaces the edit's whole text at once (a paste over a selection), one notification.
    void Replace(UINT id, const std::string& text);
    // Clicks a button; a disabled button does nothing. Returns whether it was enabled.
    bool Press(UINT id);
    void Close(CloseGesture gesture);
    // F1 with no modifier key.
    void PressF1();
    // From any thread (a signal's or a console handler's): the user closes the
    // dialog (Esc) as soon as the UI thread gets to it.
    void RequestClose();
    // The system minimized the dialog, or restored it; a minimized dialog is repainted.
    void SetIconic(bool iconic, RECT client = {0, 0, 100, 100});

    // Queued actions that never ran: the dialog ended first, or it went idle
    // while the action waited for an event that could no longer come.
    int DroppedActions() const { return m_droppedActions; }

    // Control state, on the UI thread or after the dialog has ended.
    std::string Text(UINT id) const;
    bool Enabled(UINT id) const;
    int ProgressLower(UINT id) const;
    int ProgressUpper(UINT id) const;
    int ProgressPos(UINT id) const;

    INT_PTR RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void EndModal(int result) override;
    void WorkerEnded() override;
    bool EnableControl(UINT id, bool enable) override;
    bool IsControlEnabled(UINT id) override;
    void SetControlText(UINT id, const std::string& text) override;
    std::string GetControlText(UINT id) override;
    LRESULT SendControlMessage(UINT id, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool PostProgressPos(UINT id, int position) override;
    LRESULT DefaultDialogMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    HICON LoadAppIcon(UINT id) override;
    bool IsIconic() override { return m_iconic; }
    RECT ClientRect() override { return m_client; }
    int SystemMetric(int index) override;
    HDC BeginPaint() override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;
    void EndPaint(HDC dc) override;
    int ShowMessageBox(const std::string& text, const std::string& title, UINT type) override;
    bool ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) override;
    bool OnUiThread() override;
    void SendToUi(const std::function<void()>& call) override;

  protected:
    // From now on a worker's progress positions are posted, not sent: each
    // still reaches OnEvent, in order with every other call, but in batches
    // at most ten a second, and the worker does not wait for them. Events are
    // then no longer raised at the exact moment a position is set.
    void PostWorkersProgress() { m_postProgress = true; }
    // What the user sees happen, on the UI thread.
    virtual void OnEvent(const UiEvent& event) = 0;
    // The UI thread has run every call queued for now, posted ones included.
    virtual void OnQueueDrained() {}
    virtual int AnswerMessageBox(const std::string& text, const std::string& title, UINT type) = 0;
    virtual bool AnswerFileDialog(const FileDialogRequest& request, std::string& path) = 0;

  private:
    struct Control {
        ControlKind kind = ControlKind::Static;
        std::string text;
        bool enabled = true;
        int lower = 0;
        int upper = 100;
        int pos = 0;
    };
    struct Action {
        Act act;
        Trigger trigger;
    };

    Control& ControlAt(UINT id);
    const Control& ControlAt(UINT id) const;
    void Emit(UiEvent event);
    // Sends a control's notification to the dialog, as the system would.
    void Notify(UINT id, WORD code);
    void PlayDueActions();

    std::thread::id m_uiThread;
    UiQueue m_queue;
    CDialog* m_dialog = nullptr;
    std::map<UINT, Control> m_controls;
    std::deque<Action> m_script;
    std::deque<Act> m_due;
    bool m_endRequested = false;
    int m_droppedActions = 0;
    std::atomic<bool> m_workerEnded{false};
    std::atomic<bool> m_closeRequested{false};
    int m_result = IDCANCEL;
    bool m_carrying = false;  // the call being run came from a worker
    bool m_postProgress = false;
    bool m_iconic = false;
    RECT m_client{0, 0, 100, 100};
};
