/*
 * Turns operations on windows and controls into calls on the current window system, naming a
 * control by its ID. They go through AfxCallOnUi, so a worker's call runs on the UI thread while
 * the worker waits. Painting is the exception: CPaintDC calls the window system directly and so
 * must be used on the UI thread.
 */
#include "framework/wnd.h"

#include "framework/afx_runtime.h"

BOOL CWnd::EnableWindow(BOOL enable) {
    const UINT id = m_controlId;
    return AfxCallOnUi([&] { return AfxWindowSystem().EnableControl(id, enable != FALSE); })
               ? TRUE
               : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    const UINT id = m_controlId;
    return AfxCallOnUi([&] { return AfxWindowSystem().IsControlEnabled(id); }) ? TRUE : FALSE;
}

void CWnd::SetDlgItemText(int id, const char* text) {
    const CString value = text == nullptr ? CString() : CString(text);
    AfxCallOnUi([&] { AfxWindowSystem().SetControlText(static_cast<UINT>(id), value); });
}

int CWnd::GetDlgItemText(int id, CString& text) const {
    text = AfxCallOnUi([&] { return AfxWindowSystem().GetControlText(static_cast<UINT>(id)); });
    return static_cast<int>(text.size());
}

// Everything but a posted progress position reaches the virtual WindowProc on the UI thread. A
// position the backend posts skips WindowProc, so an override does not see it.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A download moves the bar once a block: where the backend lets a worker's
    // position go without waiting for it, it does.
    if (message == PBM_SETPOS &&
        AfxWindowSystem().PostProgressPos(m_controlId, static_cast<int>(wParam))) {
        return 0;  // what a posted message answers
    }
    return AfxCallOnUi([&] { return WindowProc(message, wParam, lParam); });
}

BOOL CWnd::IsIconic() const {
    return AfxCallOnUi([] { return AfxWindowSystem().IsIconic(); }) ? TRUE : FALSE;
}

void CWnd::GetClientRect(RECT* rect) const {
    *rect = AfxCallOnUi([] { return AfxWindowSystem().ClientRect(); });
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return AfxWindowSystem().SendControlMessage(m_controlId, message, wParam, lParam);
}

void CProgressCtrl::SetRange32(int lower, int upper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

// Gives the control's own answer, or 0 when the position was posted without waiting.
int CProgressCtrl::SetPos(int position) {
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0));
}

// BeginPaint here is paired with EndPaint in the destructor, so the object's scope is the extent
// of the painting.
CPaintDC::CPaintDC(CWnd*) : m_hDC(AfxWindowSystem().BeginPaint()) {}

CPaintDC::~CPaintDC() {
    AfxWindowSystem().EndPaint(m_hDC);
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
    AfxWindowSystem().DrawIcon(m_hDC, x, y, icon);
    return TRUE;
}

int AfxGetSystemMetrics(int index) {
    return AfxCallOnUi([&] { return AfxWindowSystem().SystemMetric(index); });
}
