#include "ui/dialog.h"

#include <cstdint>
#include <utility>

#include "firmware/image_check.h"
#include "firmware/version.h"
#include "framework/afx_runtime.h"
#include "framework/file_dialog.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"
#include "protocol/download_job.h"
#include "protocol/version_job.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"
#include "ui/image_path.h"
#include "ui/minimized_icon.h"

const MessageMapEntry<CUpdaterDlg> CUpdaterDlg::kMessageMap[] = {
    MapMessage<CUpdaterDlg, &CUpdaterDlg::OnPaint>(WM_PAINT),
    MapMessage<CUpdaterDlg, &CUpdaterDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
    MapCommand<CUpdaterDlg, &CUpdaterDlg::OnFirmwareFile>(BN_CLICKED, IDC_FIRMWARE_FILE),
    MapCommand<CUpdaterDlg, &CUpdaterDlg::OnChangeFilePath>(EN_CHANGE, IDC_FILE_PATH),
    MapCommand<CUpdaterDlg, &CUpdaterDlg::OnStart>(BN_CLICKED, IDC_START),
    MapCommand<CUpdaterDlg, &CUpdaterDlg::OnReadVersion>(BN_CLICKED, IDC_READ_VERSION),
    MapMessage<CUpdaterDlg, &CUpdaterDlg::OnJobsEnded>(WM_KV_JOBS_ENDED),
};

CUpdaterDlg::CUpdaterDlg(CWnd* parent)
    : CJobDialog(kUpdaterDialogTemplate, parent), m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)) {}

void CUpdaterDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_READ_VERSION, m_btnVersion);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_START, m_btnStart);
    DDX_Control(pDX, IDC_FIRMWARE_FILE, m_btnFile);
    DDX_Text(pDX, IDC_FILE_PATH, m_strFilePath);
}

bool CUpdaterDlg::OnMessageMap(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    return DispatchMessageMap(*this, kMessageMap, message, wParam, result);
}

BOOL CUpdaterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // Read the device's version before the dialog is first shown.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDC_READ_VERSION, BN_CLICKED), 0);
    return TRUE;
}

void CUpdaterDlg::OnPaint() {
    if (!IsIconic()) {
        AfxWindowSystem().DefaultDialogMessage(WM_PAINT, 0, 0);
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client{};
    GetClientRect(&client);
    const IconOrigin origin =
        MinimizedIconOrigin(client, AfxGetSystemMetrics(SM_CXICON), AfxGetSystemMetrics(SM_CYICON));
    dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

HCURSOR CUpdaterDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CUpdaterDlg::OnReadVersion() {
    StartJob(VersionThreadProc);
}

void CUpdaterDlg::OnFirmwareFile() {
    if (AfxRunningWorkers() > 0) {
        m_fileChoiceDeferred = true;
        return;
    }
    UpdateData(TRUE);
    m_progress.SendMessage(PBM_SETPOS, 0, 0);
    CFileDialog dialog(TRUE, "bin", "*.bin", OFN_HIDEREADONLY, "binary file(*.bin)|*.bin|",
                       nullptr);
    if (dialog.DoModal() != IDOK) {
        UpdateData(FALSE);
        return;
    }
    m_strFilePath = dialog.GetPathName();
    std::uint16_t version = 0;
    switch (CheckImageTrailer(m_file, m_strFilePath.c_str(), version)) {
        case IMG_OPEN_FAILED:
            AfxMessageBox("File Open Failed");
            m_strFilePath.clear();
            break;
        case IMG_NOT_IMAGE:
        case IMG_BAD_VERSION:
            AfxMessageBox("It is not correct file.");
            ForgetImage();
            break;
        case IMG_VALID:
            ShowImage(version);
            break;
    }
    UpdateData(FALSE);
}

void CUpdaterDlg::OnChangeFilePath() {
    // A running job may hold m_file, read m_strFilePath, and must stay the only
    // one: leave all three alone until it has ended (OnJobsEnded).
    if (AfxRunningWorkers() > 0) {
        m_pathEditedDuringJob = true;
        return;
    }
    UpdateData(TRUE);
    if (!HasAcceptedExtension(m_strFilePath)) {
        ShowNoImage();
        UpdateData(FALSE);
        return;
    }
    std::uint16_t version = 0;
    switch (CheckImageTrailer(m_file, m_strFilePath.c_str(), version)) {
        case IMG_OPEN_FAILED:
            ShowNoImage();
            return;
        case IMG_BAD_VERSION:
            AfxMessageBox("It is not correct file.");
            [[fallthrough]];
        case IMG_NOT_IMAGE:
            ForgetImage();
            break;
        case IMG_VALID:
            ShowImage(version);
            break;
    }
    UpdateData(FALSE);
}

void CUpdaterDlg::ShowImage(std::uint16_t version) {
    SetDlgItemText(IDC_FILE_VERSION, VersionText(version).c_str());
    m_btnStart.EnableWindow(TRUE);
    m_file.Close();
}

void CUpdaterDlg::ShowNoImage() {
    SetDlgItemText(IDC_FILE_VERSION, kNoVersionText);
    m_btnStart.EnableWindow(FALSE);
}

void CUpdaterDlg::ForgetImage() {
    m_strFilePath.clear();
    ShowNoImage();
    m_file.Close();
}

void CUpdaterDlg::OnStart() {
    StartJob(DownloadThreadProc);
}

void CUpdaterDlg::StartJob(AFX_THREADPROC job) {
    m_btnStart.EnableWindow(FALSE);
    m_btnFile.EnableWindow(FALSE);
    m_btnVersion.EnableWindow(FALSE);
    if (AfxRunningWorkers() > 0) {
        m_deferredJob = job;
        return;
    }
    AfxBeginThread(job, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}

void CUpdaterDlg::OnJobsEnded() {
    // A job asked for while the last one was on its way out comes first (the
    // version query after a download); the rest waits for its end in turn.
    if (m_deferredJob != nullptr) {
        AfxBeginThread(std::exchange(m_deferredJob, nullptr), this, THREAD_PRIORITY_NORMAL, 0, 0,
                       nullptr);
        return;
    }
    if (m_pathEditedDuringJob) {
        m_pathEditedDuringJob = false;
        OnChangeFilePath();  // the path as it now stands, as if just typed
    }
    if (m_fileChoiceDeferred) {
        m_fileChoiceDeferred = false;
        OnFirmwareFile();
    }
}
