/*
 * Lays out history records as rows of text under a header. The constructor settles once which
 * columns are shown and how wide they are. Header and Row then each build one cell per shown
 * column, in the same order, and Line pads or cuts those cells by position. A width of zero
 * switches all fitting off, so cells keep their full length.
 */
#include "cli/history/history_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/history/history_file.h"
#include "cli/reports/fit_columns.h"
#include "platform/path_text.h"
#include "platform/printable_text.h"

namespace {

constexpr std::size_t kNarrowGap = 1;
constexpr std::size_t kShortDigest = 8;
// The step column keeps room for a step name and its block ("block-refused, block 12").
constexpr std::size_t kLeastStepWidth = 27;
constexpr std::size_t kNarrowUnitWidth = 10;
// A bench's host name ("bench-12") still whole.
constexpr std::size_t kNarrowHostWidth = 8;

// Stands in for an empty value, so that a cell is never blank and the columns of a row can still
// be told apart.
std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The two forms are 16 and 19 characters long for a four-digit year, the same numbers Width gives
// the time column; a change to one needs a change to the other.
std::string TimeText(std::time_t time, bool toTheMinute) {
    const std::tm local = LocalTime(time);
    char text[32] = {};
    std::strftime(text, sizeof text, toTheMinute ? "%Y-%m-%d %H:%M" : "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The file name without its directories, then the first eight characters of the digest when there
// is one, which tells apart two images of the same name.
std::string ImageText(const HistoryRecord& record) {
    std::string name = TextOfPath(PathOfText(record.image).filename());
    if (!record.imageSha256.empty()) {
        name.append(" ").append(record.imageSha256.substr(0, kShortDigest));
    }
    return OrDash(name);
}

std::string DurationText(double seconds) {
    char text[32] = {};
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

// Each part brings its separator only when something stands before it. Step "block-refused", block
// 12 and message "no reply" give "block-refused, block 12: no reply"; without the step the text is
// "block 12: no reply", and with none of the three it is "-".
std::string FailureText(const HistoryRecord& record) {
    std::string text = record.failedStep;
    if (record.failedBlock) {
        text += (text.empty() ? "" : ", ") + ("block " + std::to_string(*record.failedBlock));
    }
    if (!record.failedMessage.empty()) {
        text += (text.empty() ? "" : ": ") + record.failedMessage;
    }
    return OrDash(text);
}

// Fits the table by giving up one thing at a time and measuring again. With m_columns at 80 and
// neither RUNS nor HOST, the fixed columns need 122 and the step 27, so all four droppable columns
// go, leaving 66 + 27 = 93. The short time brings that to 90, the narrow unit to 84, and the
// one-space gaps of the four columns left to exactly 80.
HistoryTable::HistoryTable(int columns, bool latest, bool host)
    : m_columns(static_cast<std::size_t>(UsableColumns(columns))) {
    // The order here is the order on the screen. The step has to stay last, since Line gives it
    // neither padding nor a gap after it.
    m_shown = {Column::time,    Column::host,     Column::port,  Column::unit,
               Column::runs,    Column::version,  Column::image, Column::result,
               Column::retries, Column::duration, Column::step};
    if (!latest) {
        m_shown.erase(std::find(m_shown.begin(), m_shown.end(), Column::runs));
    }
    if (!host) {
        m_shown.erase(std::find(m_shown.begin(), m_shown.end(), Column::host));
    }
    // Whole rows: no column is dropped and no width reduced.
    if (m_columns == 0) {
        return;
    }
    // Reads m_shown, m_gap and the two narrowing flags anew at each call, so every check below
    // sees what the steps before it saved. The step column counts as nothing here because its
    // least width is added in the comparisons.
    const auto fixedWidth = [this] {
        std::size_t width = 0;
        for (const Column column : m_shown) {
            width += column == Column::step ? 0 : Width(column) + m_gap;
        }
        return width;
    };
    // Each step gives the step column more room, until it has enough.
    for (const Column dropped : {Column::duration, Column::retries, Column::port, Column::image}) {
        // Tested before each drop, so a column goes only while the row is still too wide. From 149
        // columns up, a table without RUNS and HOST keeps them all.
        if (fixedWidth() + kLeastStepWidth <= m_columns) {
            return;
        }
        // Erasing what find returns is valid only while the column is present. These four are in
        // the list from the start and each is dropped once; a column that may be absent would need
        // a check first.
        m_shown.erase(std::find(m_shown.begin(), m_shown.end(), dropped));
    }
    if (fixedWidth() + kLeastStepWidth > m_columns) {
        m_shortTime = true;
    }
    // This flag narrows the host column as well, from 12 to 8, when that column is shown.
    if (fixedWidth() + kLeastStepWidth > m_columns) {
        m_narrowUnit = true;
    }
    // The last thing to give. If the row is still too wide after it, the step column gets less
    // than its least width and the final cut in Line keeps the row within the terminal.
    if (fixedWidth() + kLeastStepWidth > m_columns) {
        m_gap = kNarrowGap;
    }
}

// The width of a cell without the gap after it. The step has no width of its own and gives 0; Line
// handles it before asking.
std::size_t HistoryTable::Width(Column column) const {
    switch (column) {
        case Column::time:
            return m_shortTime ? 16 : 19;
        case Column::host:
            return m_narrowUnit ? kNarrowHostWidth : 12;
        case Column::port:
            return 9;
        case Column::unit:
            return m_narrowUnit ? kNarrowUnitWidth : 16;
        case Column::runs:
            return 6;
        case Column::version:
            return 12;
        case Column::image:
            return 24;
        case Column::result:
            return 11;
        case Column::retries:
            return 7;
        case Column::duration:
            return 8;
        case Column::step:
            break;
    }
    return 0;
}

std::string HistoryTable::Header() const {
    std::vector<std::string> cells;
    for (const Column column : m_shown) {
        switch (column) {
            case Column::time:
                cells.emplace_back("TIME");
                break;
            case Column::host:
                cells.emplace_back("HOST");
                break;
            case Column::port:
                cells.emplace_back("PORT");
                break;
            case Column::unit:
                cells.emplace_back("UNIT");
                break;
            case Column::runs:
                cells.emplace_back("RUNS");
                break;
            case Column::version:
                cells.emplace_back("VERSION");
                break;
            case Column::image:
                cells.emplace_back("IMAGE");
                break;
            case Column::result:
                cells.emplace_back("RESULT");
                break;
            case Column::retries:
                cells.emplace_back("RETRIES");
                break;
            case Column::duration:
                cells.emplace_back("DURATION");
                break;
            case Column::step:
                cells.emplace_back("STEP");
                break;
        }
    }
    return Line(cells);
}

// A history file is outside text: anyone who may write it decides what the
// terminal would be sent.
std::string HistoryTable::Row(const HistoryRecord& record, const std::string& runs) const {
    // Beside a port column, the unit cell shows the USB serial or else the location, and a dash
    // when both are empty, so the port is not printed twice in one row.
    const bool portShown = std::find(m_shown.begin(), m_shown.end(), Column::port) != m_shown.end();
    std::vector<std::string> cells;
    for (const Column column : m_shown) {
        switch (column) {
            case Column::time:
                cells.push_back(TimeText(record.time, m_shortTime));
                break;
            case Column::host:
                cells.push_back(OrDash(record.host));
                break;
            case Column::port:
                cells.push_back(OrDash(record.port));
                break;
            case Column::unit:
                // Without the port's column, a unit known by its port alone is named by it.
                cells.push_back(OrDash(
                    portShown ? (!record.usbSerial.empty() ? record.usbSerial : record.location)
                              : record.Unit()));
                break;
            case Column::runs:
                cells.push_back(OrDash(runs));
                break;
            case Column::version:
                cells.push_back(OrDash(record.versionBefore) + " -> " +
                                OrDash(record.versionAfter));
                break;
            case Column::image:
                cells.push_back(ImageText(record));
                break;
            case Column::result:
                cells.push_back(record.result);
                break;
            case Column::retries:
                cells.push_back(std::to_string(record.retries));
                break;
            case Column::duration:
                cells.push_back(DurationText(record.durationSeconds));
                break;
            case Column::step:
                cells.push_back(FailureText(record));
                break;
        }
    }
    // Done before Line measures the cells, so padding and cuts are worked out on the text that is
    // really printed. It covers every cell, including the result, which is taken from the record
    // as it stands.
    for (std::string& cell : cells) {
        cell = PrintableText(cell);
    }
    return Line(cells);
}

// Each cell padded to its column's width, the last one as long as it is; on
// a terminal each cell cut to its width, and the row to the terminal's.
std::string HistoryTable::Line(const std::vector<std::string>& cells) const {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Cell i belongs to m_shown[i], so a caller must pass one cell for each shown column in
        // that order. The step is added at full length and shortened only by the cut of the whole
        // row at the end.
        if (m_shown[i] == Column::step) {
            line += cells[i];
            continue;
        }
        const std::size_t width = Width(m_shown[i]);
        const std::string cell =
            m_columns == 0 ? cells[i] : FitToColumns(cells[i], static_cast<int>(width));
        const std::size_t taken = DisplayColumns(cell);
        // A whole row may hold a cell wider than its column. The comparison keeps the unsigned
        // subtraction from wrapping around: a 20-column unit in a width of 16 gets no padding,
        // only the gap, and pushes the rest of its row to the right.
        line +=
            cell + std::string(width > taken ? width - taken : 0, ' ') + std::string(m_gap, ' ');
    }
    return m_columns == 0 ? line : FitToColumns(line, static_cast<int>(m_columns));
}
