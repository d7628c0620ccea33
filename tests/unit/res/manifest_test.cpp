// The manifest in the program's resources (res/kelvane.manifest): the program
// runs with the rights of the user who starts it, its controls come from the
// system's own common controls, in their plain look (a segmented progress
// bar), not from the newer library that draws them in the current style, and
// its code page is UTF-8.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ManifestText() {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC found = FindResourceA(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    if (found == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(bytes, SizeofResource(module, found));
}

TEST(Manifest, RunsAsTheUserWhoStartsIt) {
    const std::string manifest = ManifestText();
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
}

TEST(Manifest, ControlsComeFromTheSystemsOwnCommonControls) {
    EXPECT_EQ(Lower(ManifestText()).find("common-controls"), std::string::npos);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    // The program's activation context sends comctl32.dll nowhere else...
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof(redirection);
    EXPECT_FALSE(FindActCtxSectionStringA(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                          "comctl32.dll", &redirection));
    // ...so the controls' library in use is not the one from the side-by-side store.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), path, MAX_PATH);
    const std::string loaded = Lower(path);
    EXPECT_NE(loaded.find("comctl32.dll"), std::string::npos) << path;
    EXPECT_EQ(loaded.find("microsoft.windows.common-controls"), std::string::npos) << path;
}

// The ...A calls, the open-file dialog's among them, carry any character of a
// path: the system runs this program, as it runs Kelvane.exe, in UTF-8.
TEST(Manifest, TheProcessCodePageIsUtf8) {
    EXPECT_NE(ManifestText().find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                  "WindowsSettings\">UTF-8</activeCodePage>"),
              std::string::npos);
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    // A path's characters beyond the ANSI code page survive the round trip.
    const char path[] = "C:\\固件\\fw.bin";
    wchar_t wide[32] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, 32), 0);
    EXPECT_EQ(std::wstring(wide), L"C:\\固件\\fw.bin");
}

}  // namespace
