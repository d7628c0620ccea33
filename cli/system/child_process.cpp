/*
 * Joins the chunks ReadOutput returns and cuts them into lines, reading more only when m_pending
 * holds no whole line.
 */
#include "cli/system/child_process.h"

bool ChildProcess::ReadLine(std::string& line) {
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // "ok\r\n" gives "ok"; a last line without '\n' keeps its '\r'.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        char chunk[4096];
        const std::size_t got = ReadOutput(chunk, sizeof chunk);
        if (got == 0) {
            // A last line without its end still counts.
            line = m_pending;
            // Cleared so that the next call at the end returns false, not this line again.
            m_pending.clear();
            return !line.empty();
        }
        m_pending.append(chunk, got);
    }
}
