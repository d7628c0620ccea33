#include "cli/reports/download_view.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/reports/exchange_report.h"
#include "cli/reports/transfer_rate.h"
#include "firmware/image_layout.h"
#include "firmware/version.h"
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
constexpr int kBarWidth = 30;        // the graphic at its widest
constexpr int kNarrowestBar = 10;    // narrower, it says too little: left out
constexpr int kUnknownColumns = 80;  // a terminal that does not tell its width
// Columns the bar leaves empty at the end of the line: a character in the last
// one makes some terminals wrap the line, and the carriage return would then
// redraw only its second half; and Ctrl-C makes the terminal echo "^C" after
// the bar, which should not wrap either.
constexpr int kColumnsLeftFree = 3;

std::string Duration(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// What the bar's line says besides its graphic; rate and time left are empty
// until there is a rate.
struct BarFigures {
    std::string counts;  // "12/64 blocks 18%"
    std::string rate;    // "3.0 kB/s"
    std::string left;    // "0:04 left"
};

std::string Joined(const std::vector<std::string>& parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (!part.empty()) {
            line += (line.empty() ? "" : "  ") + part;
        }
    }
    return line;
}

// The bar's line in at most `room` characters: the graphic, narrowed as far as
// kNarrowestBar, then without it, then without the rate, then without the time
// left, and at last cut short.
std::string FitBar(const BarFigures& figures, std::uint32_t sent, std::uint32_t blocks,
                   std::size_t room) {
    const std::string full = Joined({figures.counts, figures.rate, figures.left});
    constexpr std::size_t kBrackets = 3;  // "[", "] "
    if (room >= full.size() + kBrackets + kNarrowestBar) {
        const std::size_t width = std::min<std::size_t>(kBarWidth, room - full.size() - kBrackets);
        const std::size_t filled = blocks == 0 ? width : sent * width / blocks;
        std::string line = "[";
        line.append(filled, '#').append(width - filled, '.').append("] ").append(full);
        return line;
    }
    for (const std::string& line : {full, Joined({figures.counts, figures.left})}) {
        if (line.size() <= room) {
            return line;
        }
    }
    return figures.counts.substr(0, room);
}

}  // namespace

DownloadView::DownloadView(Style style, std::ostream& out, std::ostream& err, Seconds now,
                           Columns columns)
    : m_style(style),
      m_out(out),
      m_err(err),
      m_now(std::move(now)),
      m_columns(std::move(columns)) {}

void DownloadView::Show(const UiEvent& event) {
    using Kind = UiEvent::Kind;
    if (event.kind != Kind::ProgressPos) {
        Settle();
    }
    if (event.Is(Kind::Text, IDC_DEVICE_VERSION) && !event.text.empty()) {
        Print("device_version", event.text);
    } else if (event.Is(Kind::Text, IDC_FILE_VERSION)) {
        Print("image_version", event.text);
    } else if (event.kind == Kind::MessageBox) {
        EndBar();
        m_lastMessage = event.text;
        Print("message", event.text);
    } else if (event.Is(Kind::ProgressRange, IDC_PROGRESS)) {
        m_range = static_cast<std::uint32_t>(event.value2);
        // The bar's maximum is the block count plus 40.
        m_blocks = m_range - kFirstBlockPosition;
        m_phase = Phase::linking;
        m_sent = 0;
        m_lastTenth = -1;
    } else if (event.Is(Kind::ProgressPos, IDC_PROGRESS) && m_phase != Phase::idle) {
        Progress(static_cast<int>(event.value));
    } else if (event.kind == Kind::Ended) {
        // The dialog ended, perhaps mid-download (Ctrl-C): what follows starts on a
        // line of its own, and the bar is not drawn again for the positions the
        // cancelled job still sets.
        m_dialogEnded = true;
        FinishLine();
    }
}

void DownloadView::Progress(int position) {
    if (position == 0) {
        m_phase = Phase::failed;
        Emit("failed", position);
        return;
    }
    if (m_phase == Phase::linking || m_phase == Phase::counting) {
        if (const char* phase = PhaseAt(position)) {
            m_phase = position == 35 ? Phase::counting : Phase::linking;
            Emit(phase, position);
            return;
        }
        if (position == kFirstBlockPosition && m_phase == Phase::counting) {
            m_phase = Phase::blocks;
            m_blocksStart = m_now();
            Emit("sending " + std::to_string(m_blocks) + " blocks", position);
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
    m_sent = static_cast<std::uint32_t>(position - kFirstBlockPosition + 1);
    if (m_style == Style::bar) {
        Bar(m_sent);
        return;
    }
    const int tenth = m_blocks == 0 ? 10 : static_cast<int>(m_sent * 10 / m_blocks);
    if (m_style != Style::json && tenth == m_lastTenth) {
        return;
    }
    m_lastTenth = tenth;
    const std::string phase = std::to_string(tenth * 10) + "% (" + std::to_string(m_sent) + " of " +
                              std::to_string(m_blocks) + " blocks)";
    if (m_style == Style::json) {
        // Held until the UI thread has taken the batch it came in (Settle) or
        // something else is shown: its object then says the latest count.
        m_heldBlock = ProgressJson(phase, position);
        return;
    }
    Emit(phase, position);
}

void DownloadView::Settle() {
    if (m_heldBlock) {
        WriteJsonLine(*m_heldBlock, m_out);
        m_heldBlock.reset();
    }
}

nlohmann::ordered_json DownloadView::ProgressJson(const std::string& phase, int position) const {
    nlohmann::ordered_json json;
    json["event"] = "progress";
    json["phase"] = phase;
    json["position"] = position;
    json["range"] = m_range;
    json["blocks_sent"] = m_sent;
    json["blocks"] = m_blocks;
    return json;
}

void DownloadView::Emit(const std::string& phase, int position) {
    if (m_style == Style::json) {
        Settle();
        WriteJsonLine(ProgressJson(phase, position), m_out);
        return;
    }
    if (m_style == Style::bar && m_barShown) {
        return;  // the bar says it
    }
    m_err << "download: " << phase << '\n';
}

void DownloadView::Bar(std::uint32_t sent) {
    if (m_dialogEnded) {
        return;
    }
    const double elapsed = m_now() - m_blocksStart;
    const double rate = ShownRate(sent, elapsed);
    const int percent = m_blocks == 0 ? 100 : static_cast<int>(sent * 100 / m_blocks);
    BarFigures figures;
    figures.counts = std::to_string(sent) + "/" + std::to_string(m_blocks) + " blocks " +
                     std::to_string(percent) + "%";
    if (rate > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1000);
        figures.rate = text;
        figures.left = Duration((m_blocks - sent) * double(kImageBlockSize) / rate) + " left";
    }
    const int columns = m_columns();
    const std::size_t room = static_cast<std::size_t>(
        std::max(0, (columns > 0 ? columns : kUnknownColumns) - kColumnsLeftFree));
    std::string line = FitBar(figures, sent, m_blocks, room);
    // Blanks over what a longer line before left behind.
    line.append(room - line.size(), ' ');
    m_err << '\r' << line << std::flush;
    m_barShown = true;
}

void DownloadView::EndBar() {
    if (m_barShown) {
        m_err << '\n';
        m_barShown = false;
    }
}

void DownloadView::FinishLine() {
    Settle();
    EndBar();
}

void DownloadView::Print(const std::string& key, const std::string& text) {
    if (m_style == Style::json) {
        nlohmann::ordered_json json;
        json["event"] = key;
        // A version the dialog shows as "-.--" is unknown: null, as in every result object.
        json[key == "message" ? "text" : "version"] = key != "message" && text == kNoVersionText
                                                          ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(text);
        WriteJsonLine(json, m_out);
        return;
    }
    // Each line as it happens, for a script that reads them as they come.
    if (key == "message") {
        m_out << text << std::endl;
    } else {
        m_out << (key == "device_version" ? "device version: " : "image version: ") << text
              << std::endl;
    }
}
