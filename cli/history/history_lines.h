#pragma once
// The lines of a history file, each held whole only up to a size no record
// comes near, so that a file with a huge line (or none at all, 200 MB without
// a line end) is read in the same small memory as any other.

#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <vector>

// A record is well under 1 KiB; a line longer than this is no record.
inline constexpr std::size_t kMaxHistoryLineBytes = 64 * 1024;

class HistoryLines {
  public:
    enum class Kind { line, tooLong, end };

    // Reads `in` up to `limit` bytes from where it stands.
    explicit HistoryLines(std::istream& in,
                          std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

    // The next line, without its line end ("\n" or "\r\n"); for a line longer
    // than kMaxHistoryLineBytes, tooLong, its bytes passed over unheld; end
    // once the file or the limit is reached.
    Kind Next(std::string& line);
    // The bytes read so far: where a second reading stops to see the same lines.
    std::uint64_t Offset() const { return m_offset; }

  private:
    std::istream& m_in;
    std::uint64_t m_limit;
    std::uint64_t m_offset = 0;
    std::vector<char> m_buffer;
};
