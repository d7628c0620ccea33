// The version resource of the program (res/kelvane.rc), read back through the
// system's version calls as Explorer's properties page reads it.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the version block of the running executable from its file. An empty vector stands for any
// failure, so callers assert that it is not empty before they query it. VerQueryValueA hands out
// pointers into this buffer, which therefore has to outlive every value taken from it.
std::vector<BYTE> OwnVersionInfo() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &unused);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, info.data())) {
        info.clear();
    }
    return info;
}

TEST(VersionResource, FixedPart) {
    std::vector<BYTE> info = OwnVersionInfo();
    ASSERT_FALSE(info.empty());
    void* value = nullptr;
    UINT length = 0;
    // The path "\\" names the root block, which holds the fixed part.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so MAKELONG(1, 0) is 0x00000001: high word 0, low word 1.
    EXPECT_EQ(fixed.dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed.dwFileVersionLS, MAKELONG(2, 0));  // .0.2
    EXPECT_EQ(fixed.dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed.dwProductVersionLS, MAKELONG(2, 0));
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed.dwFileSubtype, 0u);
}

TEST(VersionResource, OneTranslationEnglishUnitedStatesUnicode) {
    std::vector<BYTE> info = OwnVersionInfo();
    ASSERT_FALSE(info.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length));
    // One language and code page pair is two WORDs, 4 bytes; a second translation would make it 8.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    const auto* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0409);
    // 1200 is 0x04B0, the Unicode code page. Together with 0x0409 it forms the table name
    // "040904b0" that the string queries use.
    EXPECT_EQ(translation[1], 1200);
}

struct VersionString {
    const char* key;
    const char* value;
};

// The strings expected in the table, each looked up by its key; a string in the resource that is
// not listed here goes unnoticed.
constexpr VersionString kStrings[] = {
    {"Comments", ""},
    {"CompanyName", ""},
    {"FileDescription", "Kelvane MFC Application"},
    {"FileVersion", "0, 1, 0, 2"},
    {"InternalName", "Kelvane"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Kelvane.EXE"},
    {"PrivateBuild", ""},
    {"ProductName", "Kelvane Application"},
    {"ProductVersion", "0, 1, 0, 2"},
    {"SpecialBuild", ""},
};

TEST(VersionResource, StringsOfTheEnglishUnitedStatesTable) {
    std::vector<BYTE> info = OwnVersionInfo();
    ASSERT_FALSE(info.empty());
    for (const VersionString& expected : kStrings) {
        SCOPED_TRACE(expected.key);
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + expected.key;
        void* value = nullptr;
        UINT length = 0;
        // Stops at a key that is absent, so value is not read after a failed query.
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), &value, &length));
        // With a length of 0 the pointer is not read; otherwise the text is taken up to its
        // terminator.
        const std::string text =
            length == 0 ? std::string() : std::string(static_cast<const char*>(value));
        EXPECT_EQ(text, expected.value);
    }
}

}  // namespace
