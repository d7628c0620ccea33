#include "cli/help_text.h"

#include <sstream>

namespace {

// Where a long line's continuations start.
std::size_t ContinuationIndent(const std::string& line, std::size_t columns) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) {
        return 0;
    }
    const std::size_t gap = line.find("  ", text);
    if (gap != std::string::npos) {
        const std::size_t description = line.find_first_not_of(' ', gap);
        // A description column past half the width would leave its words
        // hardly any room; those lines continue under the name instead.
        if (description != std::string::npos && description <= columns / 2) {
            return description;
        }
    }
    return text;
}

void AppendWrapped(const std::string& line, std::size_t columns, std::string& out) {
    if (line.size() <= columns) {
        out += line + "\n";
        return;
    }
    const std::string indent(ContinuationIndent(line, columns), ' ');
    std::string rest = line;
    bool first = true;
    while (!rest.empty()) {
        const std::string lead = first ? "" : indent;
        if (lead.size() + rest.size() <= columns) {
            out += lead + rest + "\n";
            break;
        }
        // Break at the last space that keeps the line within the columns, past
        // the line's own indentation; a word longer than the line stays whole.
        const std::size_t room = columns - lead.size();
        const std::size_t start = first ? line.find_first_not_of(' ') : 0;
        std::size_t cut = rest.rfind(' ', room);
        if (cut == std::string::npos || cut <= start) {
            cut = rest.find(' ', room);
            if (cut == std::string::npos) {
                out += lead + rest + "\n";
                break;
            }
        }
        std::string head = rest.substr(0, cut);
        head.erase(head.find_last_not_of(' ') + 1);
        out += lead + head + "\n";
        const std::size_t next = rest.find_first_not_of(' ', cut);
        rest = next == std::string::npos ? "" : rest.substr(next);
        first = false;
    }
}

}  // namespace

std::string WrapHelp(const std::string& help, std::size_t columns) {
    std::istringstream lines(help);
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
        AppendWrapped(line, columns, out);
    }
    if (!help.empty() && help.back() != '\n' && !out.empty()) {
        out.pop_back();
    }
    return out;
}
