#pragma once
// Whether two paths name the same file, by the file's identity rather than its
// spelling: "./fw.bin" and "fw.bin", a hard link and a symbolic link all name
// one file. Before a file is truncated for writing, this tells whether it is
// also one that is about to be read. The same for ports, before a port named
// twice is walked twice. One backend per platform (posix/file_identity.cpp,
// win32/file_identity.cpp).

#include <string>

// True when both paths name one existing file. A path that names nothing is
// no file yet, so it is never the same as another.
bool NameTheSameFile(const std::string& first, const std::string& second);

// True when two port names, in the short form discovery walks ("ttyUSB0",
// "pts/3", "COM5"), name one port: spelled alike, or, where the system has
// links to ports (/dev/serial/by-id/...), leading to one. Opens no port.
bool NameTheSamePort(const std::string& first, const std::string& second);
