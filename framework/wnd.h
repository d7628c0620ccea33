#pragma once
// Windows and controls in the shape of the framework's CWnd, CButton and
// CProgressCtrl. A control object acts on the control it was attached to by
// the dialog's data exchange; a call from a worker thread is carried to the UI
// thread, and the worker waits for it, as a sent message would.

#include "framework/cstring.h"
#include "framework/win_defs.h"

class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Enables or disables the control; returns whether it was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    // Texts of the dialog's controls, by control ID.
    void SetDlgItemText(int id, const char* text);
    int GetDlgItemText(int id, CString& text) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;

    // The control this object stands for (0: not attached, or the dialog itself).
    UINT GetDlgCtrlID() const { return m_controlId; }
    // Done by the dialog's first data exchange.
    void AttachToControl(UINT id) { m_controlId = id; }

  protected:
    // Handles a message on the UI thread. A control passes it to its window.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    UINT m_controlId = 0;
};

class CButton : public CWnd {};

class CProgressCtrl : public CWnd {
  public:
    // The whole 32-bit range (PBM_SETRANGE32): a maximum above 65,535 stays true.
    void SetRange32(int lower, int upper);
    int SetPos(int position);
};

// Painting of a window, from its beginning to its end.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

  private:
    HDC m_hDC;
};

// The system's metrics (SM_CXICON, ...), as the window system reports them.
int AfxGetSystemMetrics(int index);
