// kelvane-cli.exe's resources (res/kelvane-cli.rc), read back from the built
// program through the system's calls, as Explorer's properties page and the
// loader read them: its version resource, with the company and product names
// of Kelvane.exe's (this test program carries those), and its manifest.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The built kelvane-cli.exe, found from this program's own folder.
std::string CliPath() {
    char own[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
    std::string folder(own, length);
    // Keeps the trailing separator, so the relative path can be appended directly.
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + KV_CLI_FROM_TEST_FOLDER;
}

std::vector<BYTE> VersionInfoOf(const std::string& path) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
    std::vector<BYTE> info(size);
    // A size of 0 means there is no version information to read. Either failure returns an empty
    // vector, which the tests assert against before they query it.
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, info.data())) {
        info.clear();
    }
    return info;
}

// A string of the English (United States), Unicode table; "(none)" when absent.
std::string VersionText(std::vector<BYTE>& info, const char* key) {
    // The table's name is the language 0409 followed by the code page 04b0, both in hexadecimal.
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), query.c_str(), &value, &length)) {
        return "(none)";
    }
    // The value points into `info`, so it is copied out. An empty value gives an empty string,
    // distinct from the "(none)" of an absent key.
    return length == 0 ? std::string() : std::string(static_cast<const char*>(value));
}

std::string OwnProgramPath() {
    char own[MAX_PATH] = {};
    // The constructor reads the buffer only once both arguments are evaluated, so the order in
    // which they are evaluated does not matter.
    return std::string(own, GetModuleFileNameA(nullptr, own, MAX_PATH));
}

TEST(CliResources, VersionResourceOfTheProjectsVersionAndItsOwnDescription) {
    std::vector<BYTE> info = VersionInfoOf(CliPath());
    ASSERT_FALSE(info.empty()) << CliPath() << " has no version resource";
    int major = -1;
    int minor = -1;
    int patch = -1;
    ASSERT_EQ(std::sscanf(KV_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);

    void* value = nullptr;
    UINT length = 0;
    // The root block holds the fixed, binary part of the resource; its length is checked before
    // the cast.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first. Version 2.5.7 gives 0x00020005 here and 0x00070000 below,
    // which reads as 2.5.7.0.
    EXPECT_EQ(fixed.dwProductVersionMS, static_cast<DWORD>(MAKELONG(minor, major)));
    EXPECT_EQ(fixed.dwProductVersionLS, static_cast<DWORD>(MAKELONG(0, patch)));
    EXPECT_EQ(fixed.dwFileVersionMS, fixed.dwProductVersionMS);
    EXPECT_EQ(fixed.dwFileVersionLS, fixed.dwProductVersionLS);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length));
    // Exactly one language and code page pair. 1200 is 0x04B0, so the pair names the same table
    // that VersionText() reads.
    ASSERT_EQ(length, 2 * sizeof(WORD));
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);

    EXPECT_EQ(VersionText(info, "FileDescription"), "Kelvane command-line updater");
    EXPECT_EQ(VersionText(info, "ProductVersion"), KV_PROJECT_VERSION);
    EXPECT_EQ(VersionText(info, "FileVersion"), KV_PROJECT_VERSION);
    EXPECT_EQ(VersionText(info, "InternalName"), "kelvane-cli");
    EXPECT_EQ(VersionText(info, "OriginalFilename"), "kelvane-cli.exe");

    // The names are compared with this program's own resource, so they need not be spelled out
    // here.
    std::vector<BYTE> kelvane = VersionInfoOf(OwnProgramPath());
    ASSERT_FALSE(kelvane.empty());
    for (const char* key : {"CompanyName", "ProductName"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(VersionText(info, key), VersionText(kelvane, key));
    }
}

// HMODULE is itself a pointer type, so the alias strips the pointer for unique_ptr to add it back.
// The deleter is not called for a null module, and an assertion that leaves the test early still
// frees a loaded one.
struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;

TEST(CliResources, ManifestRunsAsTheUserInUtf8) {
    // Mapped as data, the program's code is not run and its imports are not loaded; only its
    // resources can be read.
    const UniqueModule cli(LoadLibraryExA(
        CliPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_NE(cli, nullptr) << CliPath();
    const HRSRC found = FindResourceA(cli.get(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(found, nullptr) << "no manifest";
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(cli.get(), found)));
    // The resource's bytes have no terminator and belong to the module, so they are copied by
    // their size while `cli` is still loaded.
    const std::string manifest(bytes, SizeofResource(cli.get(), found));
    // The text is matched as it stands: another order of attributes or other spacing fails the
    // test even if the meaning is the same. "asInvoker" starts the program with its caller's
    // rights, without asking for elevation.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
    // With this code page the system's "A" functions take and return UTF-8 in the process.
    EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                            "WindowsSettings\">UTF-8</activeCodePage>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(std::string("version=\"") + KV_PROJECT_VERSION + ".0\""),
              std::string::npos)
        << manifest;
}

}  // namespace
