#pragma once
// A device whose every answer the fuzz input decides. The real device model
// runs behind it and hears everything the host sends; at each read the host
// makes, the next instruction of the input says what reaches the host until
// the read after it: the model's own answer, nothing, or bytes of the input's
// own, after a delay of its choosing and at the host's line speed or another
// (which the simulated line turns into garbage). An input that has run out
// leaves the model to answer, so a short input is a real device with at most
// the one fault its header names.
//
// Instruction (one byte, then its operands):
//   low two bits 0 or 3: the model answers;  1: nothing arrives;
//   2: bytes: a count byte (1 to 8 bytes follow), a delay byte (4 ms units),
//      then the bytes; bit 7 set sends them at the other line speed.

#include <cstdint>
#include <deque>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "platform/forwarding_comm_api.h"
#include "sim/device_model.h"
#include "sim/sim_comm_api.h"

class FuzzedDevice final : public SimPeer {
  public:
    FuzzedDevice(DeviceOptions options, FuzzInput& input)
        : m_model(std::move(options)), m_input(input) {}

    // The host begins a read on this device's port at `now`.
    void OnHostRead(SimMicros now);

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override;
    void OnHostByte(LineByte byte, SimMicros now) override;
    std::optional<SimMicros> NextByteTime(SimMicros now) override;
    LineByte TakeByte(SimMicros now) override;

  private:
    struct Planned {
        SimMicros at;
        LineByte byte;
    };
    enum class Mode { model, silent, planned };

    // Drops what the model sends up to `now` while its answers are held back.
    void DropModelBytes(SimMicros now);
    std::optional<SimMicros> NextModelTime(SimMicros now);

    DeviceModel m_model;
    FuzzInput& m_input;
    Mode m_mode = Mode::model;
    std::uint32_t m_hostBaud = 0;
    std::deque<Planned> m_planned;
};

// Tells the device of each read the host makes on its port.
class ReadAnnouncer final : public ForwardingCommApi {
  public:
    ReadAnnouncer(SimCommApi& line, FuzzedDevice& device)
        : ForwardingCommApi(line), m_line(line), m_device(device) {}

    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override {
        m_device.OnHostRead(m_line.Now());
        return ForwardingCommApi::ReadFile(h, buffer, count, received);
    }

  private:
    SimCommApi& m_line;
    FuzzedDevice& m_device;
};
