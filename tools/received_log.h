#pragma once
// Writes down every byte the host sends as it reaches the device, so that a
// test can tell whether, and when, a host stopped sending. One line a byte:
// microseconds since the emulator started (steady clock), the byte in hex and
// the line speed it was sent at ("1234567 fe 4800"). Each line is flushed at
// once, so a reader sees the count grow while the emulator runs.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "sim/sim_peer.h"

class ReceivedLog : public SimPeer {
  public:
    // A log at `path` in front of `peer`, or nullopt with the system's reason in *error.
    static std::optional<ReceivedLog> Open(const std::string& path, SimPeer& peer,
                                           std::string* error);

    void OnHostLineSpeed(std::uint32_t baud, SimMicros now) override;
    void OnHostByte(LineByte byte, SimMicros now) override;
    std::optional<SimMicros> NextByteTime(SimMicros now) override;
    LineByte TakeByte(SimMicros now) override;

  private:
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    ReceivedLog(std::unique_ptr<std::FILE, CloseFile> file, SimPeer& peer);

    std::unique_ptr<std::FILE, CloseFile> m_file;
    SimPeer* m_peer;
};
