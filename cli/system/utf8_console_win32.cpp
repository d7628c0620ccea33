#include <windows.h>

#include <array>
#include <cstring>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

#include "cli/system/utf8_console.h"

namespace {

// How many of the `size` bytes at `text` end with a whole UTF-8 character:
// a sequence cut off at the end waits for the rest. A byte that cannot start
// or go on a sequence counts as whole (the conversion shows it as U+FFFD).
std::size_t WholeCharactersLength(const char* text, std::size_t size) {
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: its lead is further back
        }
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

// The console that a standard handle writes to; nullptr for a pipe or a file.
HANDLE ConsoleOf(DWORD standardHandle) {
    const HANDLE handle = GetStdHandle(standardHandle);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

// Named, not anonymous: Utf8Console::Streams holds them.
namespace utf8_console {

// A stream buffer that writes UTF-8 to a console as UTF-16.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : m_console(console) {
        setp(m_bytes.data(), m_bytes.data() + m_bytes.size());
    }
    ~ConsoleBuffer() override { WriteOut(true); }

  protected:
    int_type overflow(int_type character) override {
        if (!WriteOut(false)) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(character);
            pbump(1);
        }
        return traits_type::not_eof(character);
    }

    int sync() override { return WriteOut(false) ? 0 : -1; }

  private:
    // Writes what is buffered, up to the last whole character unless `all`;
    // the rest moves to the buffer's front.
    bool WriteOut(bool all) {
        const auto pending = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t whole = all ? pending : WholeCharactersLength(pbase(), pending);
        bool ok = true;
        if (whole > 0) {
            const int length =
                MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(whole), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(length), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, pbase(), static_cast<int>(whole), wide.data(), length);
            for (std::size_t written = 0; ok && written < wide.size();) {
                DWORD now = 0;
                ok = WriteConsoleW(m_console, wide.data() + written,
                                   static_cast<DWORD>(wide.size() - written), &now, nullptr) &&
                     now > 0;
                written += now;
            }
        }
        const std::size_t rest = pending - whole;
        std::memmove(m_bytes.data(), pbase() + whole, rest);
        setp(m_bytes.data(), m_bytes.data() + m_bytes.size());
        pbump(static_cast<int>(rest));
        return ok;
    }

    HANDLE m_console;
    std::array<char, 4096> m_bytes{};
};

// A stream's buffer replaced by a console's for as long as this lives.
class ConsoleStream {
  public:
    ConsoleStream(std::ostream& stream, HANDLE console)
        : m_stream(stream), m_buffer(console), m_previous(stream.rdbuf(&m_buffer)) {}
    ~ConsoleStream() {
        m_stream.flush();
        m_stream.rdbuf(m_previous);
    }
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

  private:
    std::ostream& m_stream;
    ConsoleBuffer m_buffer;
    std::streambuf* m_previous;
};

}  // namespace utf8_console

struct Utf8Console::Streams {
    std::optional<utf8_console::ConsoleStream> output;
    std::optional<utf8_console::ConsoleStream> error;
};

Utf8Console::Utf8Console() {
    // Before Windows 10 1903 the manifest's code page is not taken, and the
    // text is in the ANSI one: the streams stay as they are.
    if (GetACP() != CP_UTF8) {
        return;
    }
    const HANDLE output = ConsoleOf(STD_OUTPUT_HANDLE);
    const HANDLE error = ConsoleOf(STD_ERROR_HANDLE);
    if (output == nullptr && error == nullptr) {
        return;
    }
    m_streams = std::make_unique<Streams>();
    if (output != nullptr) {
        m_streams->output.emplace(std::cout, output);
    }
    if (error != nullptr) {
        m_streams->error.emplace(std::cerr, error);
    }
}

Utf8Console::~Utf8Console() = default;
