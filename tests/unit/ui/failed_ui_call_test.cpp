// A call that a job makes on the UI thread fails there (the window system
// throws): the job ends as a failure the user sees, with the port and the
// image file closed, and the dialog goes on working.

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/file.h"
#include "res/resource.h"
#include "tests/support/dialog_harness.h"
#include "tests/unit/firmware/image_files.h"

namespace {

using Kind = UiEvent::Kind;

// Fails the first call from a worker whose event `failAt` names, after its
// effect, as a window system that ran out of memory there would.
class FailingUi : public ScriptedWindowSystem {
  public:
    explicit FailingUi(Trigger failAt) : m_failAt(std::move(failAt)) {}

  protected:
    void OnEvent(const UiEvent& event) override {
        ScriptedWindowSystem::OnEvent(event);
        if (m_failAt && event.fromWorker && m_failAt(event)) {
            m_failAt = nullptr;
            throw std::runtime_error("the window system failed");
        }
    }

  private:
    Trigger m_failAt;
};

HeadlessWindowSystem::Trigger BarAt(int position) {
    return [position](const UiEvent& event) {
        return event.Is(Kind::ProgressPos, IDC_PROGRESS) && event.value == position;
    };
}

struct FailedCallCase {
    const char* name;
    HeadlessWindowSystem::Trigger failAt;
};

void PrintTo(const FailedCallCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedCallDuringDownload : public ::testing::TestWithParam<FailedCallCase> {};

TEST_P(FailedCallDuringDownload, EndsItAsAFailureWithPortAndFileClosed) {
    ImageFolder folder;
    const std::string path = folder.Write("image.bin", Image(762, 0x66, 0x01));  // 3 blocks
    DialogHarness harness;
    FailingUi ui(GetParam().failAt);
    WindowSystemScope scope(ui);
    CUpdaterDlg dialog;
    ui.Then([&](HeadlessWindowSystem& user) { user.Replace(IDC_FILE_PATH, path); });
    ui.Then([](HeadlessWindowSystem& user) { EXPECT_TRUE(user.Press(IDC_START)); });
    ui.Then([&](HeadlessWindowSystem& user) {
        EXPECT_EQ(ui.Messages(), std::vector<std::string>{"Fail Download!"}) << ui.Log();
        EXPECT_EQ(user.ProgressPos(IDC_PROGRESS), 0);
        EXPECT_TRUE(user.Enabled(IDC_START));
        EXPECT_TRUE(user.Enabled(IDC_FIRMWARE_FILE));
        EXPECT_TRUE(user.Enabled(IDC_READ_VERSION));
        EXPECT_EQ(harness.api.OpenHandles(), 0);
        EXPECT_EQ(dialog.m_file.m_hFile, CFile::hFileNull);
        // The user tries again, and the image goes.
        EXPECT_TRUE(user.Press(IDC_START));
    });
    dialog.DoModal();
    EXPECT_EQ(ui.Messages(), (std::vector<std::string>{"Fail Download!", "Success Download!"}));
    EXPECT_EQ(harness.device.ReceivedImage(), Image(762, 0x66, 0x01));
    EXPECT_EQ(ui.DroppedActions(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FailedCallDuringDownload,
    ::testing::Values(
        // The file is open, the port not yet.
        FailedCallCase{"range",
                       [](const UiEvent& event) { return event.kind == Kind::ProgressRange; }},
        FailedCallCase{"device_found", BarAt(10)}, FailedCallCase{"second_block_sent", BarAt(41)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FailedCallDuringVersionQuery, EndsItWithNoVersionAndThePortClosed) {
    DialogHarness harness;
    FailingUi ui([](const UiEvent& event) { return event.Is(Kind::Text, IDC_DEVICE_VERSION); });
    WindowSystemScope scope(ui);
    ui.Then([&](HeadlessWindowSystem& user) {
        EXPECT_EQ(user.Text(IDC_DEVICE_VERSION), "-.--") << ui.Log();
        EXPECT_TRUE(user.Enabled(IDC_FIRMWARE_FILE));
        EXPECT_TRUE(user.Enabled(IDC_READ_VERSION));
        EXPECT_FALSE(user.Enabled(IDC_START));  // no path
        EXPECT_EQ(harness.api.OpenHandles(), 0);
        EXPECT_TRUE(user.Press(IDC_READ_VERSION));
    });
    ui.Then([](HeadlessWindowSystem& user) { EXPECT_EQ(user.Text(IDC_DEVICE_VERSION), "1.02"); });
    harness.Run();
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_EQ(ui.DroppedActions(), 0);
}

}  // namespace
