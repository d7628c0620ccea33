#pragma once
// Small recorded trees of /sys, replayed in a temporary folder: their symbolic
// links, written as sysfs has them (relative), and their attribute files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct SysfsLink {
    const char* link;    // below the sysfs root
    const char* target;  // below the sysfs root; written as a relative link, as sysfs has it
};

class SysfsTreeTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::path(testing::TempDir()) /
                ("sysfs-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        Clear();
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void Replay(const std::vector<SysfsLink>& tree) {
        namespace fs = std::filesystem;
        for (const SysfsLink& entry : tree) {
            const fs::path link = root_ / entry.link;
            fs::create_directories(root_ / entry.target);
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(fs::relative(root_ / entry.target, link.parent_path()),
                                         link);
        }
    }

    void Clear() {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }

    void WriteFile(const std::filesystem::path& below, const std::string& text) {
        std::filesystem::create_directories((root_ / below).parent_path());
        std::ofstream(root_ / below) << text;
    }

    std::filesystem::path root_;
};
