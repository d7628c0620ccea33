#pragma once
// One download as a user runs it: the dialog reads the device's version at
// start-up, the user types the image's path and presses "Start", and once the
// job has ended the state it left behind is taken, before the dialog closes.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/dialog_harness.h"

class DownloadSession {
  public:
    explicit DownloadSession(const std::vector<std::string>& faults = {});

    // Queues the user's typing of `path` into the path edit.
    void TypePath(const std::string& path);
    // Queues an action for when the dialog is idle, before "Start".
    void BeforeStart(HeadlessWindowSystem::Act act);
    // Queues the press of "Start", then (optionally) an action for right after
    // the first event that `trigger` names, and runs the dialog to its end.
    void PressStartAndRun(HeadlessWindowSystem::Trigger trigger = {},
                          HeadlessWindowSystem::Act act = {});

    // What the host wrote from "UFW" to the first "END" after it, one item a
    // write: "UFW", "ACK", "NAK", two hex digits, "block" for the 256 bytes of
    // a block and "sum" for its checksum; a one-byte write of a capital letter
    // shows as that letter; "purge" for a purge of both directions, if asked
    // for. Empty when no "UFW" went out.
    std::string HostWritesFromUpdate(bool withPurges = false) const;
    // Every platform call from the press of "Start" on.
    std::vector<SimCall> CallsAfterStart() const;
    // The events from the press of "Start" on, described.
    std::vector<std::string> EventsAfterStart() const;
    std::vector<long long> Positions() const;
    std::vector<std::string> Messages() const { return harness.ui.Messages(); }

    // Taken once the job (and a version query it started) had ended.
    bool fileHeldAfterJob = false;
    int openPortsAfterJob = -1;
    bool buttonsEnabledAfterJob = false;

    DialogHarness harness;

  private:
    std::string m_path;
    std::size_t m_callsAtStart = 0;
    std::size_t m_eventsAtStart = 0;
};

// The count header as HostWritesFromUpdate() shows it.
std::string CountHeaderWrites(std::uint16_t blockCount);
// The block index as HostWritesFromUpdate() shows it.
std::string IndexWrites(std::uint16_t index);
