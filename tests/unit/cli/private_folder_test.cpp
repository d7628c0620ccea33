// Private folders left behind by programs killed outright, on the real file
// system: the next folder made removes those of this user whose owner has
// ended, and nothing else, whatever its name or kind.

#include "cli/system/private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/system/private_folder_name.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public testing::Test {
  protected:
    PrivateFolderTest() {
        std::random_device random;
        m_base = fs::temp_directory_path() / ("kv-private-" + std::to_string(random()));
        fs::create_directories(m_base);
    }
    ~PrivateFolderTest() override {
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    std::string Base() const { return m_base.string(); }
    // A folder of that name in the base, with a file in it.
    fs::path Folder(const std::string& name) const {
        fs::create_directories(m_base / name);
        std::ofstream(m_base / name / "fw.bin") << "image";
        return m_base / name;
    }

    fs::path m_base;
};

TEST(PrivateFolderName, OnlyTheExactFormNamesAnOwner) {
    const std::string largest = "18446744073709551615";
    const std::vector<std::pair<std::string, bool>> names{
        {PrivateFolderPrefix("download", {4711, 81234}) + "aZ09bY", true},
        {"kelvane-station-1-0-ABCDEF", true},
        {"kelvane-station-2147483647-" + largest + "-ABCDEF", true},
        {"kelvane-station-2147483648-1-ABCDEF", false},  // no process ID
        {"kelvane-station-1-" + largest + "0-ABCDEF", false},
        {"kelvane-station-0-1-ABCDEF", false},
        {"kelvane-download-Ab3dEf", false},  // named before folders had owners
        {"kelvane-download-1-2-ABCDE", false},
        {"kelvane-download-1-2-ABCDEFG", false},
        {"kelvane-download-1-2-ABC.EF", false},
        {"kelvane-Download-1-2-ABCDEF", false},
        {"kelvane--1-2-ABCDEF", false},
        {"kelvane-download--2-ABCDEF", false},
        {"kelvane-download-1--ABCDEF", false},
        {"kelvane-download-+1-2-ABCDEF", false},
        {"kelvane-download-1-2-3-ABCDEF", false},
        {"other-download-1-2-ABCDEF", false},
        {"", false},
    };
    for (const auto& [name, named] : names) {
        const std::optional<PrivateFolderOwner> owner = PrivateFolderOwnerOf(name);
        EXPECT_EQ(owner.has_value(), named) << name;
    }
    const std::optional<PrivateFolderOwner> owner =
        PrivateFolderOwnerOf(PrivateFolderPrefix("download", {4711, 81234}) + "aZ09bY");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, 4711u);
    EXPECT_EQ(owner->start, 81234u);
}

TEST_F(PrivateFolderTest, TheFoldersOfEndedOwnersAreRemovedAndNothingElse) {
    std::string problem;
    const fs::path mine = MakePrivateFolderIn(Base(), "station", problem);
    ASSERT_FALSE(mine.empty()) << problem;
    std::ofstream(mine / "fw.bin") << "image";
    const std::optional<PrivateFolderOwner> self = PrivateFolderOwnerOf(mine.filename().string());
    ASSERT_TRUE(self) << mine;

    // No process has this ID; and one with this process's ID that started at
    // another time is an earlier process, which has ended.
    const std::vector<fs::path> ended{
        Folder(PrivateFolderPrefix("download", {2147483647, self->start}) + "abc123"),
        Folder(PrivateFolderPrefix("station", {self->pid, self->start + 1}) + "abc123"),
    };
    // A station's folder holds a folder a unit.
    Folder(ended[1].filename().string() + "/unit-1");
    std::vector<fs::path> kept{
        Folder(PrivateFolderPrefix("download", *self) + "abc123"),
        Folder("kelvane-download-Ab3dEf"),
        Folder(PrivateFolderPrefix("download", {2147483647, 1}) + "abc12"),
    };
    // A file of the name is no folder of ours.
    const fs::path file = m_base / (PrivateFolderPrefix("download", {2147483647, 1}) + "file01");
    std::ofstream(file) << "a user's";
    kept.push_back(file);
#ifndef _WIN32
    // A link of the name stays, and so does what it leads to.
    const fs::path target = Folder("target");
    const fs::path link = m_base / (PrivateFolderPrefix("download", {2147483647, 1}) + "link01");
    fs::create_directory_symlink(target, link);
    kept.push_back(link);
    fs::create_directory_symlink(target, ended[0] / "link");
    kept.push_back(target / "fw.bin");
    // Another user's folder stays (only root can make one here).
    if (geteuid() == 0) {
        const fs::path theirs = Folder(PrivateFolderPrefix("download", {2147483647, 1}) + "nobody");
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        kept.push_back(theirs / "fw.bin");
    }
#endif

    const fs::path next = MakePrivateFolderIn(Base(), "download", problem);
    ASSERT_FALSE(next.empty()) << problem;

    for (const fs::path& gone : ended) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    }
    for (const fs::path& stays : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(stays))) << stays;
    }
    EXPECT_TRUE(fs::exists(mine / "fw.bin"));
    EXPECT_TRUE(fs::is_directory(next));
}

}  // namespace
