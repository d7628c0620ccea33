#pragma once
// kelvane-cli's --trace output from the integration tests: a file of the
// test's own, and the bytes it shows on one port.

#include <map>
#include <string>
#include <utility>

// A trace file path of the test's own, removed at its end.
class TraceFile {
  public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Text() const;

  private:
    std::string m_path;
};

// The bytes of one port's trace lines, in hex, by line speed and direction:
// {"4800", "->"} -> "FE FE FE". A real line may split what the device sends
// over several reads; joined, the bytes are the same.
using TracedBytes = std::map<std::pair<std::string, std::string>, std::string>;

// Sets *timesInOrder to whether the lines' times never go back.
TracedBytes BytesOnPort(const std::string& trace, const std::string& port, bool* timesInOrder);
