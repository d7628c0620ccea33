#pragma once
// Modal dialogs in the shape of the framework's CDialog, with dialog data
// exchange (DoDataExchange, DDX_Control, DDX_Text, UpdateData).
//
// Ending: OnOK, OnCancel or EndDialog end the dialog for the user at once,
// also while a job runs. The dialog is then marked as ending (nothing more
// reaches its handlers, and a message box asked for returns at once without
// showing), CancelJobs tells the running job to stop, and the window system
// goes on serving the workers' calls until every worker has returned; only
// then does DoModal return, so no worker ever touches a destroyed dialog.

#include <atomic>

#include "framework/cstring.h"
#include "framework/dialog_template.h"
#include "framework/wnd.h"

class CDialog;

class CDataExchange {
  public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CDialog* m_pDlgWnd;
};

// Attaches `control` to control `id` on the first exchange; later exchanges leave it alone.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// Copies the text of control `id` into `value`, or `value` into the control
// (only when it differs, so the caret of an edit the user types in stays).
void DDX_Text(CDataExchange* pDX, int id, CString& value);

class CDialog : public CWnd {
  public:
    explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);

    // Runs the dialog until it has ended and no worker runs; IDOK, IDCANCEL or
    // -1 when its window cannot be created.
    virtual INT_PTR DoModal();
    // Runs DoDataExchange. While it runs, notifications from the dialog's
    // controls are discarded. A running job borrows the members, so while a
    // worker runs or the dialog is ending nothing is copied into them: TRUE
    // then does nothing and returns FALSE. Otherwise it succeeds.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);

    // Entry points for the window system, on the UI thread.
    void HandleInitDialog();
    // Dispatches a message: the dialog's message map, then the base map (IDOK,
    // IDCANCEL), then commands on to the application (F1's ID_HELP).
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    bool IsEnding() const { return m_ending.load(); }
    const DialogTemplate& Template() const { return m_template; }
    // The help context F1 asks for: the template's ID on the framework's base.
    DWORD HelpContext() const { return HID_BASE_RESOURCE + m_template.id; }

    virtual BOOL OnInitDialog();

  protected:
    // Enter: the controls into the members (not while a job runs), then the end with IDOK.
    virtual void OnOK();
    // Esc, the close box, Alt+F4: the end with IDCANCEL.
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    // The derived dialog's message map; true when an entry handled the message.
    virtual bool OnMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The dialog is ending while a job may still run: make the job end soon.
    virtual void CancelJobs() {}

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    const DialogTemplate& m_template;
    bool m_inExchange = false;  // UI thread only
    std::atomic<bool> m_ending{false};
};

// The dialog that DoModal is running on the UI thread, if any.
CDialog* AfxGetModalDialog();
