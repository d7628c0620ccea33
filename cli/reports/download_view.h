#pragma once
// What `kelvane-cli download` shows of the dialog while it works: the device's
// and the image's versions and the dialog's messages on standard output, and
// the progress on standard error as a bar redrawn in place on a terminal, or
// as plain lines (each phase and every 10%) otherwise. In JSON style every
// change is one object a line on standard output instead, the blocks of a
// batch (see Settle) one object together.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/system/terminal.h"
#include "framework/headless/ui_event.h"

class DownloadView {
  public:
    enum class Style { bar, lines, json };
    using Seconds = std::function<double()>;  // a steady clock, for the transfer rate
    using Columns = std::function<int()>;     // the terminal's width now; 0 when unknown

    DownloadView(Style style, std::ostream& out, std::ostream& err, Seconds now,
                 Columns columns = StandardErrorColumns);

    // The console window system's view: one event of the dialog.
    void Show(const UiEvent& event);

    // The last message box was "Success Download!": the last download went through.
    bool Succeeded() const { return m_lastMessage == "Success Download!"; }
    // The text of the last message box; empty when none was shown.
    const std::string& LastMessage() const { return m_lastMessage; }

    // The UI thread has run every call queued for now. The job's block
    // positions reach it in batches (a few a tenth of a second); in JSON style
    // a batch's blocks are one object, with the latest count, written here
    // (or before anything else is shown, whichever comes first).
    void Settle();

    // Ends the bar's line if a bar is drawn, so that what is written next starts
    // on a line of its own; does nothing otherwise, however often it is called.
    void FinishLine();

  private:
    enum class Phase { idle, linking, counting, blocks, done, failed };

    void Progress(int position);
    nlohmann::ordered_json ProgressJson(const std::string& phase, int position) const;
    void Emit(const std::string& phase, int position);
    void Bar(std::uint32_t sent);
    void EndBar();
    void Print(const std::string& key, const std::string& text);

    Style m_style;
    std::ostream& m_out;
    std::ostream& m_err;
    Seconds m_now;
    Columns m_columns;
    Phase m_phase = Phase::idle;
    std::uint32_t m_blocks = 0;
    std::uint32_t m_sent = 0;
    int m_lastTenth = -1;
    double m_blocksStart = 0;
    bool m_barShown = false;
    bool m_dialogEnded = false;
    std::string m_lastMessage;
    std::uint32_t m_range = 0;
    std::optional<nlohmann::ordered_json> m_heldBlock;  // JSON style: the batch's latest block
};
