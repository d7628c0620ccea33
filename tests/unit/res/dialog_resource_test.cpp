// Dialog 102 in the resources (res/kelvane.rc, linked into this program)
// against the dialog as data that every other window system builds from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "res/updater_dialog_template.h"
#include "tests/unit/res/dialog_resource_reader.h"

namespace {

const DialogTemplate& kExpected = kUpdaterDialogTemplate;

// Finds the resource in the running executable by id and language and parses it. The bytes belong
// to the loaded module, so nothing is freed, and the result holds its own copies. A missing
// resource throws, which ends the calling test as a failure.
DialogResource LoadDialogResource() {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC found =
        FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(kExpected.id), kExpected.language);
    if (found == nullptr) {
        throw std::runtime_error("no dialog 102 in the template's language");
    }
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    return ReadDialogResource(data, SizeofResource(module, found));
}

// Window class names ignore case, so "BUTTON" and "Button" are the same class. The four-iterator
// form of std::equal also rejects names of different length, and the cast to unsigned char keeps
// tolower defined for negative chars.
bool SameClass(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The LONG_PTR carries the address of the caller's vector through the enumeration. Returning TRUE
// asks for the next language; FALSE would stop after the first.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

TEST(DialogResource, ExistsOnlyInTheTemplatesLanguage) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(GetModuleHandleA(nullptr), RT_DIALOG, MAKEINTRESOURCEA(kExpected.id),
                           &CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
    // Comparing the whole list catches a missing dialog, another language and an additional one
    // alike.
    EXPECT_EQ(languages, std::vector<WORD>{kExpected.language});
}

TEST(DialogResource, WindowCaptionAndFontAreTheTemplates) {
    const DialogResource dialog = LoadDialogResource();
    EXPECT_EQ(dialog.helpId, 0u);
    EXPECT_EQ(dialog.style, kExpected.style);
    EXPECT_EQ(dialog.exStyle, kExpected.exStyle);
    EXPECT_EQ(dialog.x, kExpected.x);
    EXPECT_EQ(dialog.y, kExpected.y);
    EXPECT_EQ(dialog.cx, kExpected.cx);
    EXPECT_EQ(dialog.cy, kExpected.cy);
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.windowClass, "");
    EXPECT_EQ(dialog.caption, kExpected.caption);
    EXPECT_EQ(dialog.pointSize, kExpected.pointSize);
    EXPECT_EQ(dialog.weight, kExpected.weight);
    // The resource stores italic as a BYTE, so any nonzero value counts as true.
    EXPECT_EQ(dialog.italic != 0, kExpected.italic);
    EXPECT_EQ(dialog.charset, kExpected.charset);
    EXPECT_EQ(dialog.typeface, kExpected.typeface);
}

TEST(DialogResource, EveryControlIsTheTemplatesInTemplateOrder) {
    const DialogResource dialog = LoadDialogResource();
    // Must be an ASSERT: the loop indexes both lists by the same i, and a shorter template would
    // be read past its end.
    ASSERT_EQ(dialog.items.size(), kExpected.controls.size());
    for (std::size_t i = 0; i < dialog.items.size(); ++i) {
        const DialogItemResource& item = dialog.items[i];
        const ControlTemplate& control = kExpected.controls[i];
        SCOPED_TRACE(control.id);
        EXPECT_EQ(item.id, control.id);
        // Goes through SameClass because EXPECT_EQ would tell apart names that differ only in
        // case; the message then supplies both names.
        EXPECT_TRUE(SameClass(item.windowClass, control.windowClass))
            << item.windowClass << " is not " << control.windowClass;
        EXPECT_EQ(item.text, control.text);
        EXPECT_EQ(item.x, control.x);
        EXPECT_EQ(item.y, control.y);
        EXPECT_EQ(item.cx, control.cx);
        EXPECT_EQ(item.cy, control.cy);
        EXPECT_EQ(item.style, control.style) << std::hex << item.style << " vs " << control.style;
        EXPECT_EQ(item.exStyle, control.exStyle);
        EXPECT_EQ(item.helpId, 0u);
    }
}

}  // namespace
