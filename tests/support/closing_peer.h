#pragma once
// A device whose line tells the user to close the dialog at an exact moment:
// when the host has touched the line for the n-th time (a change of line speed
// or a byte sent). The close is carried to the UI thread from the worker that
// is writing, as any control call is, so the worker goes on only after the
// dialog has begun to end.

#include "framework/headless/headless_window_system.h"
#include "sim/sim_peer.h"

class ClosingPeer : public SimPeer {
  public:
    ClosingPeer(SimPeer& device, HeadlessWindowSystem& ui, int closeAt,
                CloseGesture gesture = CloseGesture::Escape)
        : m_device(device), m_ui(ui), m_closeAt(closeAt), m_gesture(gesture) {}

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override {
        m_device.OnHostLineSpeed(baud, now);
        Touched(now);
    }
    void OnHostByte(LineByte byte, SimMicros now) override {
        m_device.OnHostByte(byte, now);
        Touched(now);
    }
    std::optional<SimMicros> NextByteTime(SimMicros now) override {
        return m_device.NextByteTime(now);
    }
    LineByte TakeByte(SimMicros now) override { return m_device.TakeByte(now); }

    // When the close was asked for; 0 when the host never got that far.
    SimMicros ClosedAt() const { return m_closedAt; }

  private:
    void Touched(SimMicros now) {
        if (++m_touches == m_closeAt) {
            m_closedAt = now;
            m_ui.SendToUi([this] { m_ui.Close(m_gesture); });
        }
    }

    SimPeer& m_device;
    HeadlessWindowSystem& m_ui;
    int m_closeAt;
    CloseGesture m_gesture;
    int m_touches = 0;
    SimMicros m_closedAt = 0;
};
