#pragma once
// The updater's one window: the device's version with the button that reads
// it again, the image's version, the image path with "Firmware File", "Start"
// and the progress bar. It owns everything that outlives a handler or a job
// (see CJobDialog for the members the jobs use).

#include "framework/message_map.h"
#include "framework/win_defs.h"
#include "protocol/job_dialog.h"

class CUpdaterDlg : public CJobDialog {
  public:
    explicit CUpdaterDlg(CWnd* parent = nullptr);
    ~CUpdaterDlg() override = default;

    BOOL OnInitDialog() override;

    HICON m_hIcon;  // icon 128 at the large size: caption, taskbar and minimized dialog

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnFirmwareFile();
    void OnChangeFilePath();
    void OnStart();
    void OnReadVersion();
    void OnJobsEnded();

  private:
    // The path was edited while a job ran; it is checked once no job runs.
    bool m_pathEditedDuringJob = false;

    static const MessageMapEntry<CUpdaterDlg> kMessageMap[];
};
