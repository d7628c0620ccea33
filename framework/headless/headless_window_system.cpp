/*
 * Runs a dialog without a screen: its controls are records in a map, and a script of acts plays
 * the user. Control changes, boxes and the dialog's end pass through Emit as events, and an event
 * can release the act at the front of the script into m_due. RunModal's loop plays released acts,
 * and the acts call Type, Press or Close, which send the dialog the messages a user's gestures
 * would. Workers reach the controls through m_queue, which the loop serves until an end was
 * requested and no worker runs.
 */
#include "framework/headless/headless_window_system.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "framework/dialog.h"
#include "framework/worker_threads.h"

namespace {

// A control's notification names the control in lParam; a command has 0 there.
LPARAM ControlHandle(UINT id) {
    // The offset keeps the value nonzero for every 16-bit ID, 0 included: ID 5 gives 0x10005.
    return static_cast<LPARAM>(0x10000 + id);
}

constexpr int kIconSize = 32;

UiEvent Event(UiEvent::Kind kind, UINT id = 0, std::string text = {}, long long value = 0,
              long long value2 = 0, std::string title = {}) {
    UiEvent event;
    event.kind = kind;
    event.id = id;
    event.text = std::move(text);
    event.title = std::move(title);
    event.value = value;
    event.value2 = value2;
    return event;
}

}  // namespace

// Acts play in the order they were added. One with an empty trigger waits until no worker runs;
// one with a trigger waits for an event that satisfies it.
void HeadlessWindowSystem::Then(Act act, Trigger trigger) {
    m_script.push_back({std::move(act), std::move(trigger)});
}

// Typing "ab" into an empty edit raises Typed with "a" and then with "ab", each followed by its
// own EN_CHANGE, so handlers also see the text in between. Replace raises one of each for the
// whole text.
void HeadlessWindowSystem::Type(UINT id, const std::string& text) {
    for (const char ch : text) {
        Control& control = ControlAt(id);
        control.text += ch;
        Emit(Event(UiEvent::Kind::Typed, id, control.text));
        Notify(id, EN_CHANGE);
    }
}

void HeadlessWindowSystem::Replace(UINT id, const std::string& text) {
    ControlAt(id).text = text;
    Emit(Event(UiEvent::Kind::Typed, id, text));
    Notify(id, EN_CHANGE);
}

bool HeadlessWindowSystem::Press(UINT id) {
    // A disabled control sends no click; false lets the script tell that the press did nothing.
    if (!ControlAt(id).enabled) {
        return false;
    }
    Notify(id, BN_CLICKED);
    return true;
}

void HeadlessWindowSystem::Close(CloseGesture gesture) {
    // Esc, the close box and Alt+F4 reach the dialog as IDCANCEL; Enter, with
    // no push button focused, as IDOK. Neither control exists in the template.
    const WORD command = gesture == CloseGesture::Enter ? IDOK : IDCANCEL;
    m_dialog->HandleMessage(WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
}

void HeadlessWindowSystem::PressF1() {
    m_dialog->HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
}

// Leaves the closing to RunModal, which turns the flag into an Esc on its own thread. Several
// requests before the loop looks count as one.
void HeadlessWindowSystem::RequestClose() {
    m_closeRequested = true;
    m_queue.Wake();
}

void HeadlessWindowSystem::SetIconic(bool iconic, RECT client) {
    // Both values are in place before the paint message, because the dialog handles it before this
    // method returns.
    m_iconic = iconic;
    m_client = client;
    m_dialog->HandleMessage(WM_PAINT, 0, 0);
}

std::string HeadlessWindowSystem::Text(UINT id) const {
    return ControlAt(id).text;
}

bool HeadlessWindowSystem::Enabled(UINT id) const {
    return ControlAt(id).enabled;
}

int HeadlessWindowSystem::ProgressLower(UINT id) const {
    return ControlAt(id).lower;
}

int HeadlessWindowSystem::ProgressUpper(UINT id) const {
    return ControlAt(id).upper;
}

int HeadlessWindowSystem::ProgressPos(UINT id) const {
    return ControlAt(id).pos;
}

// The script and a pending close request are not reset here, so what was set up before the run
// takes effect in it.
INT_PTR HeadlessWindowSystem::RunModal(CDialog& dialog, const DialogTemplate& dialogTemplate) {
    m_uiThread = std::this_thread::get_id();
    m_dialog = &dialog;
    m_endRequested = false;
    m_workerEnded = false;
    m_result = IDCANCEL;
    m_controls.clear();
    for (const ControlTemplate& control : dialogTemplate.controls) {
        Control& state = m_controls[control.id];
        state.kind = control.kind;
        // The progress bar's caption is not displayed.
        state.text = control.kind == ControlKind::Progress ? "" : control.text;
        state.enabled = (control.style & WS_DISABLED) == 0;
    }
    // The controls must be filled before this call, since the dialog's initialization may read or
    // change them. Shown follows it, so an act waiting for Shown meets an initialized dialog.
    dialog.HandleInitDialog();
    Emit(Event(UiEvent::Kind::Shown));
    for (;;) {
        // Queued calls come first: the steps below are reached only on a turn that found the queue
        // empty.
        if (m_queue.RunOne([this] { PlayDueActions(); })) {
            continue;
        }
        OnQueueDrained();
        PlayDueActions();
        if (m_closeRequested.exchange(false)) {
            Close(CloseGesture::Escape);
        }
        // The count is read before the queue is tried again. A worker may post a call and return
        // after the first try; with the order reversed, that call could still be waiting when the
        // jobs-ended message goes out.
        const bool working = AfxRunningWorkers() > 0;
        if (!working && m_queue.RunOne([this] { PlayDueActions(); })) {
            continue;  // posted by a worker just before it returned
        }
        // The notice is taken only once no worker runs: one that ended after
        // the count was read is seen on the next turn, not lost.
        if (!working && m_workerEnded.exchange(false)) {
            AfxReapWorkers();
            if (!m_endRequested) {
                // Only here, in the dialog's own loop: deferred work never
                // starts inside a handler or a box.
                m_dialog->HandleMessage(WM_KV_JOBS_ENDED, 0, 0);
            }
            continue;  // its handler may have started a job
        }
        // An end request alone does not leave the loop. While a worker runs, control falls through
        // to Wait and its calls are still served.
        if (m_endRequested) {
            if (!working) {
                break;
            }
        } else if (!working) {
            if (!m_script.empty() && !m_script.front().trigger) {
                // The act leaves the script before it runs, because it can raise events, and Emit
                // tests whatever entry is then at the front.
                const Act act = std::move(m_script.front().act);
                m_script.pop_front();
                act(*this);
            } else {
                // Nothing runs that could raise an awaited event: the user is done.
                m_droppedActions += static_cast<int>(m_script.size());
                m_script.clear();
                Close(CloseGesture::Escape);
            }
            continue;
        }
        m_queue.Wait();
    }
    // Acts that were released but never played count as dropped too.
    m_droppedActions += static_cast<int>(m_script.size() + m_due.size());
    m_script.clear();
    m_due.clear();
    // From here on Notify and PlayDueActions do nothing until the next run.
    m_dialog = nullptr;
    return m_result;
}

void HeadlessWindowSystem::EndModal(int result) {
    // Only notes the end, so it can be called from inside a handler; RunModal leaves at its own
    // check. A later call replaces the result.
    m_endRequested = true;
    m_result = result;
    Emit(Event(UiEvent::Kind::Ended, 0, {}, result));
}

void HeadlessWindowSystem::WorkerEnded() {
    // The flag is set before the wake, so the loop finds it when Wait returns.
    m_workerEnded = true;
    m_queue.Wake();
}

bool HeadlessWindowSystem::EnableControl(UINT id, bool enable) {
    Control& control = ControlAt(id);
    // Answers as EnableWindow does, with the state before the call: disabling an enabled control
    // twice returns false, then true.
    const bool wasDisabled = !control.enabled;
    control.enabled = enable;
    Emit(Event(UiEvent::Kind::Enabled, id, {}, enable ? 1 : 0));
    return wasDisabled;
}

bool HeadlessWindowSystem::IsControlEnabled(UINT id) {
    return ControlAt(id).enabled;
}

void HeadlessWindowSystem::SetControlText(UINT id, const std::string& text) {
    Control& control = ControlAt(id);
    // The text is stored before the event and the notification, so a handler that reads the
    // control back gets the new text.
    control.text = text;
    Emit(Event(UiEvent::Kind::Text, id, text));
    if (control.kind == ControlKind::Edit) {
        Notify(id, EN_CHANGE);  // as the system's edit does on every change of its text
    }
}

std::string HeadlessWindowSystem::GetControlText(UINT id) {
    return ControlAt(id).text;
}

LRESULT HeadlessWindowSystem::SendControlMessage(UINT id, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    Control& control = ControlAt(id);
    if (message == PBM_SETRANGE32) {
        // As the system's bar answers: the earlier range in two 16-bit halves.
        const LRESULT previous =
            MAKELPARAM(static_cast<WORD>(control.lower), static_cast<WORD>(control.upper));
        control.lower = static_cast<int>(wParam);
        control.upper = static_cast<int>(lParam);
        Emit(Event(UiEvent::Kind::ProgressRange, id, {}, control.lower, control.upper));
        return previous;
    }
    if (message == PBM_SETPOS) {
        const int previous = control.pos;
        control.pos = static_cast<int>(wParam);
        Emit(Event(UiEvent::Kind::ProgressPos, id, {}, control.pos));
        return previous;
    }
    return 0;
}

bool HeadlessWindowSystem::PostProgressPos(UINT id, int position) {
    // False means that nothing was posted, because posting is switched off or the caller is
    // already on the UI thread.
    if (!m_postProgress || OnUiThread()) {
        return false;
    }
    // The ID and position are captured by value, since the call may run after this method has
    // returned. m_carrying marks the events it raises as coming from a worker.
    m_queue.Post([this, id, position] {
        m_carrying = true;
        SendControlMessage(id, PBM_SETPOS, static_cast<WPARAM>(position), 0);
        m_carrying = false;
    });
    return true;
}

LRESULT HeadlessWindowSystem::DefaultDialogMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETICON) {
        Emit(Event(UiEvent::Kind::Icon, 0, {}, static_cast<long long>(wParam),
                   static_cast<long long>(lParam)));
        return 0;
    }
    return message == WM_ICONERASEBKGND ? 1 : 0;
}

HICON HeadlessWindowSystem::LoadAppIcon(UINT id) {
    // A handle that stands for the resource; nothing is drawn from it.
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1000 + id));
}

int HeadlessWindowSystem::SystemMetric(int index) {
    return index == SM_CXICON || index == SM_CYICON ? kIconSize : 0;
}

HDC HeadlessWindowSystem::BeginPaint() {
    // Any non-null value will do, as DrawIcon and EndPaint here ignore the handle.
    return reinterpret_cast<HDC>(std::uintptr_t{1});
}

void HeadlessWindowSystem::DrawIcon(HDC, int x, int y, HICON) {
    Emit(Event(UiEvent::Kind::PaintIcon, 0, {}, x, y));
}

void HeadlessWindowSystem::EndPaint(HDC) {}

int HeadlessWindowSystem::ShowMessageBox(const std::string& text, const std::string& title,
                                         UINT type) {
    // The event goes out before the answer is asked for. An act it releases is only queued in
    // m_due, not run at this point.
    Emit(Event(UiEvent::Kind::MessageBox, 0, text, type, 0, title));
    return AnswerMessageBox(text, title, type);
}

bool HeadlessWindowSystem::ShowOpenFileDialog(const FileDialogRequest& request, std::string& path) {
    Emit(Event(UiEvent::Kind::FileDialog, 0, request.fileName, request.flags, 0, request.filter));
    return AnswerFileDialog(request, path);
}

bool HeadlessWindowSystem::OnUiThread() {
    // Before any dialog runs there is only the one thread.
    return m_uiThread == std::thread::id() || m_uiThread == std::this_thread::get_id();
}

void HeadlessWindowSystem::SendToUi(const std::function<void()>& call) {
    // What the call throws goes back to the worker, as if the call had run there.
    std::exception_ptr error;
    // The lambda borrows `call` and `error` by reference, so this relies on Send returning only
    // after it has run.
    m_queue.Send([&] {
        m_carrying = true;
        try {
            // Catching here keeps the exception out of the UI loop and makes sure m_carrying is
            // cleared again.
            call();
        } catch (...) {
            error = std::current_exception();
        }
        m_carrying = false;
    });
    if (error) {
        std::rethrow_exception(error);
    }
}

HeadlessWindowSystem::Control& HeadlessWindowSystem::ControlAt(UINT id) {
    // An ID without a record gets a default one here, whereas the const overload answers with a
    // shared blank control and leaves the map alone.
    return m_controls[id];
}

const HeadlessWindowSystem::Control& HeadlessWindowSystem::ControlAt(UINT id) const {
    static const Control kNone;
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? kNone : found->second;
}

void HeadlessWindowSystem::Emit(UiEvent event) {
    event.fromWorker = m_carrying;
    OnEvent(event);
    // One event releases at most one act, and only the front entry is tested: of two acts that
    // wait for Typed, the second needs a second Typed event. The act is queued rather than run,
    // because Emit is often called in the middle of a handler or a control change.
    if (!m_script.empty() && m_script.front().trigger && m_script.front().trigger(event)) {
        m_due.push_back(std::move(m_script.front().act));
        m_script.pop_front();
    }
}

void HeadlessWindowSystem::Notify(UINT id, WORD code) {
    if (m_dialog != nullptr) {
        // The ID goes into the low word and the code into the high word: EN_CHANGE (0x0300) from
        // ID 5 gives 0x03000005. The dialog has handled the message when this returns.
        m_dialog->HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                                ControlHandle(id));
    }
}

void HeadlessWindowSystem::PlayDueActions() {
    while (!m_due.empty() && m_dialog != nullptr) {
        // The act is taken out of the queue before it runs, so a nested call cannot play it again.
        // Acts that it releases in turn are played by this same loop.
        const Act act = std::move(m_due.front());
        m_due.pop_front();
        act(*this);
    }
}
