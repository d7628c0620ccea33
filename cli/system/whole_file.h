#pragma once
// A file read whole in one go, for a command that must send or hash exactly
// one moment's bytes of it. Nothing here opens a file that is not a regular
// one, nor can stall: a folder, FIFO, device or socket is refused from a look
// at its name, and again from the opened handle, in case another kind of file
// was put in its place in between.

#include <array>
#include <cstdint>
#include <string>

#include "framework/file.h"

// What a look at a name finds, without opening the file.
struct FileLook {
    // notFound, accessDenied, notAFile (a folder, FIFO, device or socket) or
    // ioError; noFault for a regular file.
    CFile::Fault fault = CFile::noFault;
    std::uint64_t size = 0;
    // The file's identity and its times of change: equal stamps, equal sizes
    // and no write in between are one moment's file.
    std::array<std::int64_t, 6> stamp{};

    bool Same(const FileLook& other) const {
        return fault == other.fault && size == other.size && stamp == other.stamp;
    }
};

FileLook LookAtFile(const std::string& path);

struct WholeFile {
    enum class End {
        read,        // `bytes` are the whole file
        cannotRead,  // `fault` says why
        tooLong,     // longer than the limit: nothing was read
        changed,     // it changed while it was read, or was replaced
    };
    End end = End::cannotRead;
    CFile::Fault fault = CFile::noFault;
    std::string bytes;
};

// Reads the regular file at `path` whole, when it is at most `limit` bytes
// long; a file that changes while it is read (a writer appending, or another
// file renamed into its place) ends `changed`.
WholeFile ReadWholeFile(const std::string& path, std::uint64_t limit);
