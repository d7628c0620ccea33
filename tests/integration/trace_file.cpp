/*
 * Reads a trace back for a test: the whole file as text, and from such a text one port's bytes,
 * joined by speed and direction.
 */
#include "tests/integration/trace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

TraceFile::TraceFile()
    : m_path(testing::TempDir() + "kelvane-trace-" + std::to_string(getpid()) + ".txt") {}

TraceFile::~TraceFile() {
    std::remove(m_path.c_str());
}

// A file that was never written gives empty text.
std::string TraceFile::Text() const {
    std::ifstream in(m_path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TracedBytes BytesOnPort(const std::string& trace, const std::string& port, bool* timesInOrder) {
    TracedBytes bytes;
    std::istringstream lines(trace);
    std::string line;
    long last = 0;
    *timesInOrder = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        long ms = 0;
        std::string unit, name, speed, arrow;
        // From "12 ms pts/3 4800 -> FE FE" the five words up to the arrow are taken, and "FE FE"
        // goes under {"4800", "->"}. Other ports' lines are skipped, and their times with them.
        if (!(words >> ms >> unit >> name >> speed >> arrow) || name != port ||
            (arrow != "->" && arrow != "<-")) {
            continue;
        }
        *timesInOrder = *timesInOrder && ms >= last;
        last = ms;
        std::string hex;
        while (words >> hex) {
            std::string& joined = bytes[{speed, arrow}];
            joined += (joined.empty() ? "" : " ") + hex;
        }
    }
    return bytes;
}
