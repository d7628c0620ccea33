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

namespace {

// A "Start" that came while a job ran, for a path typed meanwhile that the
// check then refused.
constexpr const char* kDownloadNotStarted =
    "The download did not start: the path typed while the device was busy names no "
    "firmware image. Choose the image, then press Start again.";

}  // namespace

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
    StartJob(Request::ReadVersion);
}

void CUpdaterDlg::OnFirmwareFile() {
    if (AfxRunningWorkers() > 0) {
        Defer(Request::ChooseFile);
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
    CheckTypedPath();
}

bool CUpdaterDlg::CheckTypedPath() {
    UpdateData(TRUE);
    if (!HasAcceptedExtension(m_strFilePath)) {
        ShowNoImage();
        UpdateData(FALSE);
        return false;
    }
    std::uint16_t version = 0;
    const ImageCheckOutcome outcome = CheckImageTrailer(m_file, m_strFilePath.c_str(), version);
    switch (outcome) {
        case IMG_OPEN_FAILED:
            ShowNoImage();
            return false;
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
    return outcome == IMG_VALID;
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
    StartJob(Request::Download);
}

void CUpdaterDlg::StartJob(Request job) {
    m_btnStart.EnableWindow(FALSE);
    m_btnFile.EnableWindow(FALSE);
    m_btnVersion.EnableWindow(FALSE);
    if (AfxRunningWorkers() > 0) {
        Defer(job);
        return;
    }
    AfxBeginThread(job == Request::Download ? DownloadThreadProc : VersionThreadProc, this,
                   THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}

void CUpdaterDlg::Defer(Request request) {
    // A request like the last one waiting is served by that one: the version
    // query a download asks for when one already waits after it.
    if (m_deferred.empty() || m_deferred.back() != request) {
        m_deferred.push_back(request);
    }
}

bool CUpdaterDlg::CheckEditedPath() {
    return !std::exchange(m_pathEditedDuringJob, false) || CheckTypedPath();
}

void CUpdaterDlg::OnJobsEnded() {
    // The requests in the order they came; a job ends the turn, the rest waits
    // for its end in turn.
    while (!m_deferred.empty()) {
        const Request request = m_deferred.front();
        m_deferred.pop_front();
        switch (request) {
            case Request::ChooseFile:
                // The edit first: a cancelled file dialog leaves its path as checked.
                CheckEditedPath();
                OnFirmwareFile();
                break;
            case Request::Download:
                // "Start" sends the image the edit shows, not one typed over.
                if (!CheckEditedPath()) {
                    m_btnFile.EnableWindow(TRUE);
                    m_btnVersion.EnableWindow(TRUE);
                    AfxMessageBox(kDownloadNotStarted);
                    // A version query still to come enables "Start" for any
                    // path: the refused one is checked again after it.
                    m_pathEditedDuringJob = !m_deferred.empty();
                    break;
                }
                StartJob(request);
                return;
            case Request::ReadVersion:
                // Before the check of an edit: the query enables "Start" for
                // any path, and the check then decides for the edited one.
                StartJob(request);
                return;
        }
    }
    CheckEditedPath();
}
