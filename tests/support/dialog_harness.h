#pragma once
// The updater's dialog as a user meets it, in virtual time: the scripted
// window system, and a simulated serial backend whose ports are a silent one
// and then the device model.

#include <string>
#include <vector>

#include "framework/afx_runtime.h"
#include "framework/scripted/scripted_window_system.h"
#include "link/serial_link.h"
#include "sim/device_model.h"
#include "sim/sim_comm_api.h"
#include "tests/support/device_with.h"
#include "ui/dialog.h"

class DialogHarness {
  public:
    explicit DialogHarness(DeviceOptions options = {});
    ~DialogHarness();
    DialogHarness(const DialogHarness&) = delete;
    DialogHarness& operator=(const DialogHarness&) = delete;

    // Runs a CUpdaterDlg modally, the user acting as queued on `ui`; returns
    // DoModal's result. The dialog is gone when it returns.
    INT_PTR Run();
    // The same, through the application object's InitInstance.
    void RunApp();

    // Puts `peer` at the far end of `port` instead (a peer that wraps the
    // device, or a silent line, on COM2 or COM1).
    void Attach(const std::string& port, SimPeer& peer);
    // Write calls the host began at or after `at`.
    int WritesFrom(SimMicros at) const;

    SimCommApi api;
    DeviceModel device;
    ScriptedWindowSystem ui;

  private:
    WindowSystemScope m_scope{ui};
};
