#pragma once
// The updater's one window: the device's version with the button that reads
// it again, the image's version, the image path with "Firmware File", "Start"
// and the progress bar. It owns everything that outlives a handler or a job
// (see CJobDialog for the members the jobs use).

#include <cstdint>
#include <deque>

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
    // What a click asks for while a job runs.
    enum class Request { ChooseFile, Download, ReadVersion };

    // The trailer check of a typed path; true when it accepted the image.
    bool CheckTypedPath();
    // The ends of a trailer check: the image's version shown and "Start"
    // enabled (file closed); "-.--" and "Start" disabled; the same with the
    // path emptied (file closed).
    void ShowImage(std::uint16_t version);
    void ShowNoImage();
    void ForgetImage();

    // Disables the three buttons, then starts the job (Download or
    // ReadVersion), or, while the last job is still on its way out, has it
    // start once that one has returned.
    void StartJob(Request job);
    void Defer(Request request);
    // Checks the path edited while jobs ran, if it was, as if just typed;
    // false only when that check refused it.
    bool CheckEditedPath();

    // A job enables the buttons before it closes the file and the port, so a
    // click can come while it still holds them. What such clicks ask for waits,
    // in order, until no job runs (OnJobsEnded); so does the check of an edit.
    std::deque<Request> m_deferred;
    bool m_pathEditedDuringJob = false;

    static const MessageMapEntry<CUpdaterDlg> kMessageMap[];
};
