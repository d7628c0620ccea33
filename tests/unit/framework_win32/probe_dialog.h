#pragma once
// Dialog 102 with handlers that record what reached them, and a step that a
// test runs on the UI thread once the dialog is shown.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialog.h"
#include "framework/message_map.h"

class ProbeDialog : public CDialog {
  public:
    ProbeDialog();

    // Runs on the UI thread once the dialog is shown and its loop runs.
    std::function<void(ProbeDialog&)> m_step;
    // Runs on a worker (AfxBeginThread) when StartJob is called.
    std::function<void(ProbeDialog&)> m_job;
    // Runs on the UI thread when the last worker has ended.
    std::function<void(ProbeDialog&)> m_onJobsEnded;

    CButton m_btnStart;
    CProgressCtrl m_progress;
    CString m_strFilePath;
    HICON m_hIcon = nullptr;
    // What reached the handlers ("help", "start clicked", "path changed", "jobs ended").
    std::vector<std::string> m_handled;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_jobReturned{false};

    void StartJob();
    HWND Window() const;

  protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void CancelJobs() override { m_cancelled = true; }

  private:
    void OnStep();
    void OnStartClicked() { m_handled.push_back("start clicked"); }
    void OnPathChanged() { m_handled.push_back("path changed"); }
    void OnHelp() { m_handled.push_back("help"); }
    HCURSOR OnQueryDragIcon() { return m_hIcon; }
    void OnJobsEnded();
    static UINT Job(LPVOID param);

    static const MessageMapEntry<ProbeDialog> kMessageMap[];
};
