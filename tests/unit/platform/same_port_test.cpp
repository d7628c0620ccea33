// Whether two port names name one port, without opening either: alike, by a
// link to the port's device file (Linux), or in another case (Windows).

#include <gtest/gtest.h>

#include <string>

#include "platform/file_identity.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#endif

namespace {

TEST(SamePort, NamesSpelledAlikeAreOnePortEvenWhenItIsGone) {
    EXPECT_TRUE(NameTheSamePort("nosuch0", "nosuch0"));
    EXPECT_FALSE(NameTheSamePort("nosuch0", "nosuch1"));
}

#ifdef _WIN32
TEST(SamePort, CaseDoesNotMatterToTheSystemsPortNames) {
    EXPECT_TRUE(NameTheSamePort("COM5", "com5"));
    EXPECT_FALSE(NameTheSamePort("COM5", "COM15"));
}
#else
// A pseudo-terminal's short name, "pts/N"; it lives as long as the object.
class NamedPty {
  public:
    NamedPty() : m_fd(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (m_fd >= 0 && grantpt(m_fd) == 0 && unlockpt(m_fd) == 0) {
            m_name = std::string(ptsname(m_fd)).substr(5);
        }
    }
    ~NamedPty() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    NamedPty(const NamedPty&) = delete;
    NamedPty& operator=(const NamedPty&) = delete;
    const std::string& Name() const { return m_name; }

  private:
    int m_fd;
    std::string m_name;
};

TEST(SamePort, ALinkToAPortsDeviceIsThatPort) {
    const NamedPty port;
    const NamedPty other;
    ASSERT_FALSE(port.Name().empty());
    ASSERT_FALSE(other.Name().empty());
    std::random_device random;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-same-port-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    const std::string link = (folder / "by-id-unit").string();
    std::filesystem::create_symlink("/dev/" + port.Name(), link);

    EXPECT_TRUE(NameTheSamePort(link, port.Name()));
    EXPECT_TRUE(NameTheSamePort(port.Name(), link));
    EXPECT_FALSE(NameTheSamePort(link, other.Name()));
    EXPECT_FALSE(NameTheSamePort(port.Name(), other.Name()));
    std::filesystem::remove_all(folder);
}
#endif

}  // namespace
