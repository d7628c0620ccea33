/*
 * Puts the updater's dialog on simulated serial ports. The constructor makes them the default
 * platform of the links and the destructor withdraws them, so a dialog must run between the two.
 */
#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>

#include "framework/win_app.h"

DialogHarness::DialogHarness(DeviceOptions options) : device(std::move(options)) {
    api.AddPort("COM1");
    api.AddPort("COM2", &device);
    CSerialLink::UseDefaultPlatform(&api);
}

void DialogHarness::Attach(const std::string& port, SimPeer& peer) {
    api.AddPort(port, &peer);
    api.SetListedPorts({"COM1", "COM2"});
}

int DialogHarness::WritesFrom(SimMicros at) const {
    int count = 0;
    for (const SimCall& call : api.CallsTo("WriteFile")) {
        // A call begun exactly at `at` counts too: with writes at 5, 10 and 15, WritesFrom(10)
        // gives 2.
        count += call.at >= at ? 1 : 0;
    }
    return count;
}

DialogHarness::~DialogHarness() {
    // A check queued for an event that never came would otherwise pass unseen.
    EXPECT_EQ(ui.DroppedActions(), 0) << ui.Log();
    CSerialLink::UseDefaultPlatform(nullptr);
}

INT_PTR DialogHarness::Run() {
    CUpdaterDlg dialog;
    return dialog.DoModal();
}

void DialogHarness::RunApp() {
    AfxGetApp()->InitInstance();
}
