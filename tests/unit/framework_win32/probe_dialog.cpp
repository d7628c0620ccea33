/*
 * Runs a test's callbacks inside a real modal dialog. OnInitDialog posts a private command, the
 * message map turns it into OnStep, and that calls m_step on the UI thread. From there a test may
 * call StartJob, which runs m_job on a worker; the jobs-ended message later leads to
 * m_onJobsEnded. The callbacks must be set before DoModal.
 */
#include "tests/unit/framework_win32/probe_dialog.h"

#include "framework/afx_runtime.h"
#include "framework/win32/win32_window_system.h"
#include "framework/worker_threads.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"

namespace {
// A command no control of dialog 102 has: the test's step.
constexpr WORD kStepCommand = 0x7F00;
}  // namespace

const MessageMapEntry<ProbeDialog> ProbeDialog::kMessageMap[] = {
    MapCommand<ProbeDialog, &ProbeDialog::OnStep>(0, kStepCommand),
    MapCommand<ProbeDialog, &ProbeDialog::OnStartClicked>(BN_CLICKED, IDC_START),
    MapCommand<ProbeDialog, &ProbeDialog::OnPathChanged>(EN_CHANGE, IDC_FILE_PATH),
    MapCommand<ProbeDialog, &ProbeDialog::OnHelp>(0, static_cast<WORD>(ID_HELP)),
    MapMessage<ProbeDialog, &ProbeDialog::OnQueryDragIcon>(WM_QUERYDRAGICON),
    MapMessage<ProbeDialog, &ProbeDialog::OnJobsEnded>(WM_KV_JOBS_ENDED),
};

ProbeDialog::ProbeDialog() : CDialog(kUpdaterDialogTemplate) {}

void ProbeDialog::StartJob() {
    AfxBeginThread(&ProbeDialog::Job, this);
}

HWND ProbeDialog::Window() const {
    // The cast is unchecked: the current window system must be a Win32WindowSystem.
    return static_cast<Win32WindowSystem&>(AfxWindowSystem()).DialogWindow();
}

BOOL ProbeDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_hIcon = AfxWindowSystem().LoadAppIcon(IDR_MAINFRAME);
    // Posted rather than sent, so the step waits in the queue until a message loop fetches it,
    // after this method has returned.
    PostMessageA(Window(), WM_COMMAND, MAKEWPARAM(kStepCommand, 0), 0);
    return TRUE;
}

void ProbeDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_START, m_btnStart);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Text(pDX, IDC_FILE_PATH, m_strFilePath);
}

bool ProbeDialog::OnMessageMap(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    return DispatchMessageMap(*this, kMessageMap, message, wParam, result);
}

void ProbeDialog::OnStep() {
    if (m_step) {
        m_step(*this);
    }
}

void ProbeDialog::OnJobsEnded() {
    m_handled.push_back("jobs ended");
    if (m_onJobsEnded) {
        m_onJobsEnded(*this);
    }
}

UINT ProbeDialog::Job(LPVOID param) {
    auto& dialog = *static_cast<ProbeDialog*>(param);
    dialog.m_job(dialog);
    // Set only after m_job has returned, so a true flag means the test's code on the worker is
    // finished.
    dialog.m_jobReturned = true;
    return 0;
}
