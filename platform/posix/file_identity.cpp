#include "platform/file_identity.h"

#include <sys/stat.h>

// stat() follows symbolic links, and a device and inode number name one file
// whatever path leads to it.
bool NameTheSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// As the serial backend opens a port by its short name.
std::string DevicePath(const std::string& port) {
    return port.rfind('/', 0) == 0 ? port : "/dev/" + port;
}

}  // namespace

// A port is a device file: stat() tells it without opening it, which could
// change a modem line or take a port from the program using it.
bool NameTheSamePort(const std::string& first, const std::string& second) {
    return first == second || NameTheSameFile(DevicePath(first), DevicePath(second));
}
