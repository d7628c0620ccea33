#include "ui/dialog.h"

#include "framework/afx_runtime.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"
#include "protocol/version_job.h"
#include "res/resource.h"
#include "res/updater_dialog_template.h"
#include "ui/minimized_icon.h"

const MessageMapEntry<CUpdaterDlg> CUpdaterDlg::kMessageMap[] = {
    MapMessage<CUpdaterDlg, &CUpdaterDlg::OnPaint>(WM_PAINT),
    MapMessage<CUpdaterDlg, &CUpdaterDlg::OnQueryDragIcon>(WM_QUERYDRAGICON),
    MapCommand<CUpdaterDlg, &CUpdaterDlg::OnReadVersion>(BN_CLICKED, IDC_READ_VERSION),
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
    m_btnStart.EnableWindow(FALSE);
    m_btnFile.EnableWindow(FALSE);
    m_btnVersion.EnableWindow(FALSE);
    AfxBeginThread(VersionThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}
