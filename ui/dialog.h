#pragma once
// The updater's one window: the device's version with the button that reads
// it again, the image's version, the image path with "Firmware File", "Start"
// and the progress bar. It owns everything that outlives a handler or a job
// (see CJobDialog for the members the jobs use).

#include <cstdint>

#include "framework/message_map.h"
#include "framework/win_defs.h"
#include "framework/worker_threads.h"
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
    // The ends of a trailer check: the image's version shown and "Start"
    // enabled (file closed); "-.--" and "Start" disabled; the same with the
    // path emptied (file closed).
    void ShowImage(std::uint16_t version);
    void ShowNoImage();
    void ForgetImage();

    // Disables the three buttons, then starts the job, or, while the last job
    // is still on its way out, has it start once that one has returned.
    void StartJob(AFX_THREADPROC job);

    // A job enables the buttons before it closes the file and the port, so a
    // click can come while it still holds them. What such a click or an edit
    // asks for waits until no job runs (OnJobsEnded).
    bool m_pathEditedDuringJob = false;
    bool m_fileChoiceDeferred = false;
    AFX_THREADPROC m_deferredJob = nullptr;

    static const MessageMapEntry<CUpdaterDlg> kMessageMap[];
};
