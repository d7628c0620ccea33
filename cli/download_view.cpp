/*
 * Turns the dialog's UI events into console output. Show prints versions and messages and passes
 * bar positions to Progress, which works out from them alone whether the download is linking,
 * counting, sending, done or failed. A new progress range resets that state and must come before
 * any position counts. JSON goes to out; in the other styles versions and messages go to out, and
 * progress goes to err. m_barShown tells the other methods that the cursor still stands on the
 * bar's line.
 */
#include "cli/download_view.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "firmware/image_layout.h"
#include "res/resource.h"

namespace {

// Positions the download sets before its blocks, and what each says.
const char* PhaseAt(int position) {
    switch (position) {
        case 5:
            return "finding the device";
        case 10:
            return "device found and woken";
        case 17:
            return "greeting the device";
        case 20:
            return "device greeted";
        case 25:
            return "update requested";
        case 30:
            return "device ready";
        case 35:
            return "sending the block count";
        default:
            return nullptr;
    }
}

constexpr int kFirstBlockPosition = 40;
constexpr int kBarWidth = 30;

// Rounds to whole seconds: 125.4 gives "2:05". Minutes are not split into hours, so 3700 gives
// "61:40".
std::string Duration(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

DownloadView::DownloadView(Style style, std::ostream& out, std::ostream& err, Seconds now)
    : m_style(style), m_out(out), m_err(err), m_now(std::move(now)) {}

void DownloadView::Show(const UiEvent& event) {
    using Kind = UiEvent::Kind;
    if (event.Is(Kind::Text, IDC_DEVICE_VERSION) && !event.text.empty()) {
        Print("device_version", event.text);
    } else if (event.Is(Kind::Text, IDC_FILE_VERSION)) {
        Print("image_version", event.text);
    } else if (event.kind == Kind::MessageBox) {
        // Ends the bar's line first, so the message does not run on behind it.
        EndBar();
        // Once success was shown, a later message box does not take it back, though it does become
        // the last message.
        m_succeeded = m_succeeded || event.text == "Success Download!";
        m_lastMessage = event.text;
        Print("message", event.text);
    } else if (event.Is(Kind::ProgressRange, IDC_PROGRESS)) {
        m_range = static_cast<std::uint32_t>(event.value2);
        // The bar's maximum is the block count plus 40.
        m_blocks = m_range - kFirstBlockPosition;
        m_phase = Phase::linking;
        m_sent = 0;
        // No tenth equals -1, so the first block is reported even at 0%.
        m_lastTenth = -1;
    } else if (event.Is(Kind::ProgressPos, IDC_PROGRESS) && m_phase != Phase::idle) {
        Progress(static_cast<int>(event.value));
    }
}

void DownloadView::Progress(int position) {
    // Once a range has been set, a position of zero means failure in whatever phase it comes.
    if (position == 0) {
        m_phase = Phase::failed;
        Emit("failed", position);
        return;
    }
    if (m_phase == Phase::linking || m_phase == Phase::counting) {
        if (const char* phase = PhaseAt(position)) {
            // Position 35 is remembered as its own phase because only after it does position 40
            // open the block phase.
            m_phase = position == 35 ? Phase::counting : Phase::linking;
            Emit(phase, position);
            return;
        }
        if (position == kFirstBlockPosition && m_phase == Phase::counting) {
            m_phase = Phase::blocks;
            m_blocksStart = m_now();
            Emit("sending " + std::to_string(m_blocks) + " blocks", position);
            // Position 40 comes twice: first as the start, then after block 0, so the start is not
            // counted as a block. With no blocks the range is 40 as well, and the code goes on to
            // the test for the end.
            if (m_blocks != 0) {
                return;
            }
        }
    }
    if (m_phase != Phase::blocks) {
        return;
    }
    // After block i the bar stands at i + 40; after "END" at the count + 40.
    if (static_cast<std::uint32_t>(position) == m_range && (m_sent + 1 >= m_blocks)) {
        m_sent = m_blocks;
        m_phase = Phase::done;
        EndBar();
        Emit("done", position);
        return;
    }
    // Blocks are numbered from 0, so position 40 means one block sent.
    m_sent = static_cast<std::uint32_t>(position - kFirstBlockPosition + 1);
    if (m_style == Style::bar) {
        Bar(m_sent);
        return;
    }
    // Integer division rounds down: 37 of 100 blocks give tenth 3, shown as 30%. Text prints a
    // line only when the tenth changes, JSON one for each position.
    const int tenth = m_blocks == 0 ? 10 : static_cast<int>(m_sent * 10 / m_blocks);
    if (tenth != m_lastTenth || m_style == Style::json) {
        m_lastTenth = tenth;
        Emit(std::to_string(tenth * 10) + "% (" + std::to_string(m_sent) + " of " +
                 std::to_string(m_blocks) + " blocks)",
             position);
    }
}

void DownloadView::Emit(const std::string& phase, int position) {
    if (m_style == Style::json) {
        nlohmann::ordered_json json;
        json["event"] = "progress";
        json["phase"] = phase;
        json["position"] = position;
        json["range"] = m_range;
        json["blocks_sent"] = m_sent;
        json["blocks"] = m_blocks;
        m_out << json.dump() << '\n';
        return;
    }
    // "done" still gets its line, because Progress ends the bar before emitting it.
    if (m_style == Style::bar && m_barShown) {
        return;  // the bar says it
    }
    m_err << "download: " << phase << '\n';
}

void DownloadView::Bar(std::uint32_t sent) {
    const double elapsed = m_now() - m_blocksStart;
    // The rate is the average since the first block; zero stands for unknown, and the figures are
    // then left out.
    const double rate = elapsed > 0 ? sent * double(kImageBlockSize) / elapsed : 0;
    // Sent must not exceed the block count, or the dots would get a negative length. For 50 of 200
    // blocks, 7 of the 30 places are filled and the text says 25%.
    const int filled = m_blocks == 0 ? kBarWidth : static_cast<int>(sent * kBarWidth / m_blocks);
    const int percent = m_blocks == 0 ? 100 : static_cast<int>(sent * 100 / m_blocks);
    std::string line = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + std::to_string(sent) + "/" + std::to_string(m_blocks) + " blocks " +
                       std::to_string(percent) + "%";
    if (rate > 0) {
        char figures[64];
        std::snprintf(figures, sizeof figures, "  %.1f kB/s  %s left", rate / 1000,
                      Duration((m_blocks - sent) * double(kImageBlockSize) / rate).c_str());
        line += figures;
    }
    // Blanks over what a longer line before left behind.
    constexpr std::size_t kLineWidth = 79;
    if (line.size() < kLineWidth) {
        line.append(kLineWidth - line.size(), ' ');
    }
    // The line starts with a carriage return and has no newline, so each bar overwrites the last,
    // and the flush makes it appear at once.
    m_err << line << std::flush;
    m_barShown = true;
}

void DownloadView::EndBar() {
    if (m_barShown) {
        m_err << '\n';
        m_barShown = false;
    }
}

void DownloadView::Print(const std::string& key, const std::string& text) {
    if (m_style == Style::json) {
        nlohmann::ordered_json json;
        json["event"] = key;
        json[key == "message" ? "text" : "version"] = text;
        // Bytes that are not valid UTF-8 are replaced, as dump would otherwise throw on them.
        m_out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
        return;
    }
    if (key == "message") {
        m_out << text << '\n';
    } else {
        m_out << (key == "device_version" ? "device version: " : "image version: ") << text << '\n';
    }
}
