#include "framework/dialog.h"

#include "framework/afx_runtime.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"

namespace {
CDialog* g_modalDialog = nullptr;  // UI thread only
}  // namespace

CDialog* AfxGetModalDialog() {
    return g_modalDialog;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (control.GetDlgCtrlID() == 0) {
        control.AttachToControl(static_cast<UINT>(id));
    }
    (void)pDX;
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    if (pDX->m_bSaveAndValidate) {
        pDX->m_pDlgWnd->GetDlgItemText(id, value);
        return;
    }
    // Rewriting an edit's text moves its caret to the start: while the user
    // types, each handler's exchange would send the next key before the last.
    CString shown;
    pDX->m_pDlgWnd->GetDlgItemText(id, shown);
    if (shown != value) {
        pDX->m_pDlgWnd->SetDlgItemText(id, value.c_str());
    }
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd*) : m_template(dialogTemplate) {}

INT_PTR CDialog::DoModal() {
    CDialog* const outer = g_modalDialog;
    g_modalDialog = this;
    m_ending = false;
    const INT_PTR result = AfxWindowSystem().RunModal(*this, m_template);
    AfxReapWorkers();
    g_modalDialog = outer;
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;  // its window is gone
    }
    return result;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    // Enter (OnOK) during a job would otherwise rewrite what the job reads,
    // such as the path of the file it opens.
    if (saveAndValidate && (AfxRunningWorkers() > 0 || IsEnding())) {
        return FALSE;
    }
    const bool outer = m_inExchange;
    m_inExchange = true;
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    m_inExchange = outer;
    return TRUE;
}

void CDialog::EndDialog(int result) {
    if (m_ending.exchange(true)) {
        return;
    }
    CancelJobs();
    AfxWindowSystem().EndModal(result);
}

void CDialog::HandleInitDialog() {
    OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::OnMessageMap(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

LRESULT CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_ending) {
        return 0;  // the dialog is over for the user; nothing more reaches a handler
    }
    // A control's notification (lParam names the control) raised by an exchange.
    if (message == WM_COMMAND && lParam != 0 && m_inExchange) {
        return 0;
    }
    LRESULT result = 0;
    if (OnMessageMap(message, wParam, lParam, result)) {
        return result;
    }
    if (message != WM_COMMAND) {
        return AfxWindowSystem().DefaultDialogMessage(message, wParam, lParam);
    }
    if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
            case IDOK:
                OnOK();
                return 0;
            case IDCANCEL:
                OnCancel();
                return 0;
            default:
                break;
        }
    }
    if (lParam == 0) {
        if (CWinApp* app = AfxGetApp()) {
            app->OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
        }
    }
    return 0;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return HandleMessage(message, wParam, lParam);
}
