#pragma once
// Dialog 102 with handlers that record what reached them, a step that a test
// runs on the UI thread once the dialog is shown, and a job for a worker.

#include <QString>
#include <QWidget>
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
    // Runs in the "Start" handler, after it recorded the click.
    std::function<void()> m_onStart;
    // Runs on a worker (AfxBeginThread) when StartJob is called.
    std::function<void(ProbeDialog&)> m_job;

    CButton m_btnStart;
    CProgressCtrl m_progress;
    CString m_strFilePath;
    // What reached the handlers ("help", "start clicked", "path changed", "jobs ended").
    std::vector<std::string> m_handled;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_jobReturned{false};

    void StartJob();
    QWidget* Window() const;
    // The control's widget, found by its object name.
    template <typename Widget>
    Widget* Control(unsigned id) const;

  protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void CancelJobs() override { m_cancelled = true; }

  private:
    void OnStartClicked();
    void OnPathChanged() { m_handled.push_back("path changed"); }
    void OnHelp() { m_handled.push_back("help"); }
    void OnJobsEnded() { m_handled.push_back("jobs ended"); }
    static UINT Job(LPVOID param);

    static const MessageMapEntry<ProbeDialog> kMessageMap[];
};

template <typename Widget>
Widget* ProbeDialog::Control(unsigned id) const {
    return Window()->findChild<Widget*>(QStringLiteral("control-%1").arg(id));
}
