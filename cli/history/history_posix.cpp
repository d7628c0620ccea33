#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "cli/history/history.h"
#include "cli/history/history_file.h"

namespace {

// Whether the file is empty or ends in a line end; true when it cannot be read.
bool EndsAtALineEnd(int fd) {
    struct stat status {};
    char last = '\n';
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
        if (pread(fd, &last, 1, status.st_size - 1) != 1) {
            return true;
        }
    }
    return last == '\n';
}

}  // namespace

std::string AppendWholeLine(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) {
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        return std::generic_category().message(errno);
    }
    // Writers take turns, so that none looks at the last byte while another's
    // line is still going in; the lock goes with the descriptor.
    flock(fd, LOCK_EX);
    const std::string record = EndsAtALineEnd(fd) ? line : "\n" + line;
    const ssize_t written = write(fd, record.data(), record.size());
    const int error = errno;
    close(fd);
    if (written < 0) {
        return std::generic_category().message(error);
    }
    if (static_cast<std::size_t>(written) != record.size()) {
        return "the disk is full";
    }
    return "";
}

std::string DefaultHistoryPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/kelvane/history.jsonl";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share/kelvane/history.jsonl";
    }
    return "";
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

std::tm UtcTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}
