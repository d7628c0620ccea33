#pragma once
// The program's text is UTF-8 (kelvane-cli.exe runs in UTF-8, from its
// manifest). A Windows console would turn those bytes into characters by its
// own output code page, the system's OEM one, and a C runtime may turn them by
// its own locale first (wine's does): a path named in other characters than
// the code page's would show as others. For as long as this object lives,
// std::cout and std::cerr, where they write to a console, hand it the
// characters themselves (WriteConsoleW); pipes and files, and terminals
// elsewhere, take the bytes as they are. A Windows that runs the program in
// its ANSI code page (before Windows 10 1903) keeps the streams as they are.

#include <memory>

class Utf8Console {
  public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    struct Streams;
    std::unique_ptr<Streams> m_streams;  // null: no stream writes to a console
};
