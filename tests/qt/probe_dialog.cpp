/*
 * Runs a test's closures inside a real modal dialog. OnInitDialog queues m_step, which the event
 * loop runs later, and StartJob hands Job to a worker thread that runs m_job. The message map
 * leads clicks, edits, help and the jobs' end to handlers that append to m_handled, so a test
 * reads there what happened and in which order.
 */
#include "tests/qt/probe_dialog.h"

#include <QTimer>

#include "framework/afx_runtime.h"
#include "framework/qt/qt_window_system.h"
#include "framework/worker_threads.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"

const MessageMapEntry<ProbeDialog> ProbeDialog::kMessageMap[] = {
    MapCommand<ProbeDialog, &ProbeDialog::OnStartClicked>(BN_CLICKED, IDC_START),
    MapCommand<ProbeDialog, &ProbeDialog::OnPathChanged>(EN_CHANGE, IDC_FILE_PATH),
    MapCommand<ProbeDialog, &ProbeDialog::OnHelp>(0, static_cast<WORD>(ID_HELP)),
    MapMessage<ProbeDialog, &ProbeDialog::OnJobsEnded>(WM_KV_JOBS_ENDED),
};

ProbeDialog::ProbeDialog() : CDialog(kUpdaterDialogTemplate) {}

void ProbeDialog::StartJob() {
    AfxBeginThread(&ProbeDialog::Job, this);
}

QWidget* ProbeDialog::Window() const {
    return static_cast<QtWindowSystem&>(AfxWindowSystem()).DialogWidget();
}

void ProbeDialog::OnStartClicked() {
    m_handled.push_back("start clicked");
    if (m_onStart) {
        m_onStart();
    }
}

BOOL ProbeDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, 0);
    // The zero timer fires only when the event loop turns, after OnInitDialog has returned.
    // Window() is its context, so it is dropped if the widget goes first.
    QTimer::singleShot(0, Window(), [this] {
        if (m_step) {
            m_step(*this);
        }
    });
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

UINT ProbeDialog::Job(LPVOID param) {
    auto& dialog = *static_cast<ProbeDialog*>(param);
    dialog.m_job(dialog);
    // Set last: true means that m_job has returned.
    dialog.m_jobReturned = true;
    return 0;
}
