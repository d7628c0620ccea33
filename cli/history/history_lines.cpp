#include "cli/history/history_lines.h"

#include <algorithm>

HistoryLines::HistoryLines(std::istream& in, std::uint64_t limit)
    : m_in(in), m_limit(limit), m_buffer(kMaxHistoryLineBytes + 1) {}

HistoryLines::Kind HistoryLines::Next(std::string& line) {
    line.clear();
    if (m_offset >= m_limit || !m_in) {
        return Kind::end;
    }
    const std::uint64_t room = std::min<std::uint64_t>(kMaxHistoryLineBytes, m_limit - m_offset);
    // Stores at most `room` bytes; fails when that many came and no line end.
    m_in.getline(m_buffer.data(), static_cast<std::streamsize>(room + 1));
    const auto got = static_cast<std::size_t>(m_in.gcount());
    m_offset += got;
    if (got == 0) {
        return Kind::end;
    }
    const bool lineEndTaken = !m_in.fail() && !m_in.eof();
    if (m_in.fail() && !m_in.eof() && room == kMaxHistoryLineBytes) {
        m_in.clear();
        const std::uint64_t left = std::min<std::uint64_t>(
            m_limit - m_offset, std::numeric_limits<std::streamsize>::max());
        m_in.ignore(static_cast<std::streamsize>(left), '\n');
        m_offset += static_cast<std::uint64_t>(m_in.gcount());
        return Kind::tooLong;
    }
    // A line the limit cuts is the part that was there when the limit was taken.
    line.assign(m_buffer.data(), lineEndTaken ? got - 1 : got);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return Kind::line;
}
