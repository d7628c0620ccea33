// The framework stand-ins on the scripted window system: data exchange,
// message dispatch, workers' calls carried to the UI thread, and the dialog's
// end while a worker runs.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/afx_runtime.h"
#include "framework/dialog.h"
#include "framework/message_map.h"
#include "framework/scripted/scripted_window_system.h"
#include "framework/win_app.h"
#include "framework/worker_threads.h"

namespace {

constexpr UINT kEdit = 10;
constexpr UINT kButton = 11;
constexpr UINT kLabel = 12;

constexpr ControlTemplate kControls[] = {
    {kEdit, ControlKind::Edit, "Edit", "", 0, 0, 10, 10, WS_CHILD | WS_VISIBLE, 0},
    {kButton, ControlKind::PushButton, "Button", "Go", 0, 20, 10, 10, WS_CHILD | WS_VISIBLE, 0},
    {kLabel, ControlKind::Static, "Static", "", 0, 40, 10, 10, WS_CHILD | WS_VISIBLE, 0},
};
const DialogTemplate kTemplate{7, "Test",          0,   0,     100, 100, WS_POPUP, 0,
                               8, "MS Sans Serif", 400, false, 1,   0,   kControls};

// A dialog whose handlers only count, and whose button starts a worker that runs the function a
// test has put into m_job. Between the click and the job's return the worker may use the members
// too.
class TestDialog : public CDialog {
  public:
    TestDialog() : CDialog(kTemplate) {}

    CString m_text;
    CButton m_button;
    int m_changes = 0;
    int m_clicks = 0;
    // What the worker does, on its own thread.
    std::function<void(TestDialog&)> m_job;
    // The job polls this while CancelJobs sets it from outside the worker, so a plain bool would
    // be a data race.
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_jobReturned{false};

    void OnChange() { ++m_changes; }
    // An empty m_job starts no worker, so tests that only count clicks need no thread.
    void OnClick() {
        ++m_clicks;
        if (m_job) {
            AfxBeginThread(&TestDialog::Job, this);
        }
    }

  protected:
    // pDX carries the direction: UpdateData(TRUE) moves the edit's text into m_text, and
    // UpdateData(FALSE) writes m_text to the edit. DDX_Control ties m_button to its control, which
    // must happen before m_button is used.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kButton, m_button);
        DDX_Text(pDX, kEdit, m_text);
    }
    bool OnMessageMap(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override;
    void CancelJobs() override { m_cancelled = true; }

  private:
    // Static, since AfxBeginThread takes a plain function and one pointer. The dialog must outlive
    // the thread. m_jobReturned is set last, so true means that m_job came back without throwing.
    static UINT Job(LPVOID param) {
        auto& dialog = *static_cast<TestDialog*>(param);
        dialog.m_job(dialog);
        dialog.m_jobReturned = true;
        return 0;
    }
    static const MessageMapEntry<TestDialog> kMap[];
};

const MessageMapEntry<TestDialog> TestDialog::kMap[] = {
    MapCommand<TestDialog, &TestDialog::OnChange>(EN_CHANGE, kEdit),
    MapCommand<TestDialog, &TestDialog::OnClick>(BN_CLICKED, kButton),
};

bool TestDialog::OnMessageMap(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    return DispatchMessageMap(*this, kMap, message, wParam, result);
}

class FrameworkTest : public ::testing::Test {
  protected:
    // The order of these members matters: scope refers to ui, and dialog comes last so that it is
    // built after the scripted system is in place and destroyed before it goes.
    ScriptedWindowSystem ui;
    WindowSystemScope scope{ui};
    TestDialog dialog;
};

TEST_F(FrameworkTest, UpdateDataFalseFillsTheEditWithoutReachingTheChangeHandler) {
    // Then only stores the step. It runs inside the DoModal call below, while the dialog is open,
    // which is why the controls can be read here.
    ui.Then([this](HeadlessWindowSystem& window) {
        dialog.m_text = "C:\\fw\\image.bin";
        dialog.UpdateData(FALSE);
        EXPECT_EQ(window.Text(kEdit), "C:\\fw\\image.bin");
        EXPECT_EQ(dialog.m_changes, 0);
        // The user's typing does reach it, once per character...
        window.Type(kEdit, "xy");
        EXPECT_EQ(dialog.m_changes, 2);
        // ...and UpdateData(TRUE) takes whatever was typed.
        dialog.UpdateData(TRUE);
        EXPECT_EQ(dialog.m_text, "C:\\fw\\image.binxy");
    });
    dialog.DoModal();
}

TEST_F(FrameworkTest, ACommandWithNoControlReachesTheHandlerOfADisabledButton) {
    ui.Then([this](HeadlessWindowSystem& window) {
        dialog.m_button.EnableWindow(FALSE);
        // The user cannot click it...
        EXPECT_FALSE(window.Press(kButton));
        EXPECT_EQ(dialog.m_clicks, 0);
        // ...but the command sent by the program (lParam 0) is dispatched.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(kButton, BN_CLICKED), 0);
        // The command is matched by the ID and code packed into wParam, whether or not the button
        // is enabled. A handler that must not run twice therefore cannot rely on a disabled
        // button.
        EXPECT_EQ(dialog.m_clicks, 1);
        EXPECT_FALSE(dialog.m_button.IsWindowEnabled());
    });
    dialog.DoModal();
}

TEST_F(FrameworkTest, AWorkersControlCallsAndMessageBoxesRunOnTheUiThreadInOrder) {
    const std::thread::id uiThread = std::this_thread::get_id();
    dialog.m_job = [](TestDialog& self) {
        self.m_button.EnableWindow(FALSE);
        self.SetDlgItemText(kLabel, "from the worker");
        EXPECT_EQ(AfxMessageBox("Done"), IDOK);
        self.m_button.EnableWindow(TRUE);
    };
    ui.Then([](HeadlessWindowSystem& window) { window.Press(kButton); });
    ui.Then([&](HeadlessWindowSystem& window) {
        EXPECT_EQ(std::this_thread::get_id(), uiThread);
        EXPECT_EQ(window.Text(kLabel), "from the worker");
    });
    dialog.DoModal();

    std::vector<std::string> fromWorker;
    // The message box must lie between the two enabled events, which shows that the worker waited
    // for the answer before it went on.
    for (const UiEvent& event : ui.Events()) {
        if (event.fromWorker) {
            fromWorker.push_back(Describe(event));
        }
    }
    EXPECT_EQ(fromWorker, (std::vector<std::string>{
                              "enabled 11 off (worker)", "text 12 \"from the worker\" (worker)",
                              "message \"Done\" (worker)", "enabled 11 on (worker)"}));
    const UiEvent box = ui.EventsOf(UiEvent::Kind::MessageBox).at(0);
    EXPECT_EQ(box.title, "framework_tests");  // the executable's name
    EXPECT_EQ(static_cast<UINT>(box.value), MB_OK | MB_ICONEXCLAMATION);
}

TEST_F(FrameworkTest, EndingWhileAWorkerRunsCancelsItServesItAndWaitsForIt) {
    dialog.m_job = [](TestDialog& self) {
        self.SetDlgItemText(kLabel, "working");
        // Ends only because closing the dialog calls CancelJobs. Without that call the job would
        // spin, and a DoModal that waits for it would not return.
        while (!self.m_cancelled) {
            std::this_thread::yield();
        }
        // After the end: calls are still served, message boxes are not shown.
        self.SetDlgItemText(kLabel, "stopped");
        EXPECT_EQ(AfxMessageBox("Too late"), IDOK);
        self.m_button.EnableWindow(TRUE);
    };
    ui.Then([](HeadlessWindowSystem& window) { window.Press(kButton); });
    // The second argument holds the step back until an event for the label's text appears, so
    // Escape meets a job that is surely running.
    ui.Then([](HeadlessWindowSystem& window) { window.Close(CloseGesture::Escape); },
            [](const UiEvent& event) { return event.Is(UiEvent::Kind::Text, kLabel); });

    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // DoModal returns only after the job has finished, so these can be read without waiting. The
    // label shows that the call made after the cancelling was still carried out.
    EXPECT_TRUE(dialog.m_jobReturned);
    EXPECT_EQ(AfxRunningWorkers(), 0);
    EXPECT_EQ(ui.Text(kLabel), "stopped");
    EXPECT_TRUE(ui.Messages().empty());
    // Nothing reaches a handler once the dialog is ending.
    EXPECT_EQ(dialog.m_clicks, 1);
}

// A running job borrows the members: Enter (OnOK) or any other exchange from
// the controls leaves them alone until it has returned.
TEST_F(FrameworkTest, NothingIsExchangedIntoTheMembersWhileAWorkerRuns) {
    std::atomic<bool> release{false};
    dialog.m_text = "image.bin";
    dialog.m_job = [&](TestDialog&) {
        while (!release) {
            std::this_thread::yield();
        }
    };
    // Nothing may leave this step early, not even a failed ASSERT: release is set in its last
    // line, and until then the job spins and the dialog cannot finish.
    ui.Then([&](HeadlessWindowSystem& window) {
        window.Press(kButton);
        window.Type(kEdit, "x");
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        EXPECT_EQ(dialog.m_text, "image.bin");
        // The other way round is no harm to the job.
        dialog.m_text = "other.bin";
        EXPECT_TRUE(dialog.UpdateData(FALSE));
        EXPECT_EQ(window.Text(kEdit), "other.bin");
        release = true;
    });
    // UpdateData(FALSE) has overwritten the x typed during the job, so the edit holds other.bin
    // and one more x gives other.binx.
    ui.Then([&](HeadlessWindowSystem& window) {
        window.Type(kEdit, "x");
        EXPECT_TRUE(dialog.UpdateData(TRUE));
        EXPECT_EQ(dialog.m_text, "other.binx");
    });
    dialog.DoModal();
}

// The worker writes caught, and the test reads it only when DoModal is back and the job has
// returned. An exception that escaped m_job would leave m_jobReturned false.
TEST_F(FrameworkTest, ACallThatThrowsOnTheUiThreadThrowsOnTheWorker) {
    std::string caught;
    dialog.m_job = [&](TestDialog&) {
        try {
            AfxCallOnUi([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
    };
    ui.Then([](HeadlessWindowSystem& window) { window.Press(kButton); });
    dialog.DoModal();
    EXPECT_TRUE(dialog.m_jobReturned);
    EXPECT_EQ(caught, "refused");
}

// A dialog that runs for hours runs many jobs: each one's thread is joined
// and forgotten when it ends, not when the dialog does.
TEST_F(FrameworkTest, AWorkersThreadIsReapedWhenItEnds) {
    dialog.m_job = [](TestDialog&) {};
    // The count is taken in a step of its own after each press, with the dialog still open, so a
    // thread kept until the dialog's end would show in the first round already.
    for (int job = 0; job < 3; ++job) {
        ui.Then([](HeadlessWindowSystem& window) { window.Press(kButton); });
        ui.Then([](HeadlessWindowSystem&) { EXPECT_EQ(AfxHeldWorkerThreads(), 0); });
    }
    dialog.DoModal();
    EXPECT_EQ(dialog.m_clicks, 3);
}

// With no step stored the test must not hang: DoModal ends as if cancelled, and the end is
// recorded exactly once.
TEST_F(FrameworkTest, WhenTheScriptHasRunOutTheIdleDialogIsClosed) {
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(ui.EventsOf(UiEvent::Kind::Ended).size(), 1u);
}

}  // namespace
