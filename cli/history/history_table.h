#pragma once
// The history's records as a table of text. A pipe, a file or --wide gets
// every row whole; a terminal gets rows fitted to its width, so that no row
// wraps: the columns a person needs least go first (the duration, the
// retries, the port, the image), then the time loses its seconds, the unit
// its width and the gaps a space, and the last column, the failed step with the block and the
// message, takes what is left, cut with "...".

#include <string>
#include <vector>

#include "cli/history/history_record.h"

class HistoryTable {
  public:
    // `columns`: the terminal's width; 0 for whole rows. `latest`: with the
    // RUNS column, the version each unit last reported. `host`: with the HOST
    // column, the station that wrote each record (kept however narrow the
    // terminal: the shared database's rows come from many).
    HistoryTable(int columns, bool latest, bool host = false);

    std::string Header() const;
    // One row, without its line end; `runs` is the unit's last known version
    // (shown with `latest` only).
    std::string Row(const HistoryRecord& record, const std::string& runs) const;

  private:
    enum class Column {
        time,
        host,
        port,
        unit,
        runs,
        version,
        image,
        result,
        retries,
        duration,
        step
    };

    std::string Line(const std::vector<std::string>& cells) const;
    std::size_t Width(Column column) const;

    std::vector<Column> m_shown;
    std::size_t m_columns;     // 0: whole rows
    bool m_shortTime = false;  // to the minute
    bool m_narrowUnit = false;
    std::size_t m_gap = 2;  // spaces between columns; 1 on the narrowest terminals
};

// What the step column says of a record: the failed step, the block it
// stopped at and the message ("block-refused, block 12: the device ..."), or "-".
std::string FailureText(const HistoryRecord& record);
