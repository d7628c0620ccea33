// Icon 128 (res/kelvane.ico through res/kelvane.rc): one group with a 32 x 32
// and a 16 x 16 image of 16 colours, which the system loads at both sizes.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "res/resource.h"

namespace {

// The entries of an RT_GROUP_ICON resource, as the resource compiler writes them.
#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// The 2-byte packing makes an entry 14 bytes: bytesInResource at 8, id at 12. Default alignment
// would pad it to 16, and the second entry would be read from the wrong place.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

// Returns a typed view of a resource in the running executable, or nullptr when there is none, in
// which case size is left untouched. The memory belongs to the module and is not freed. The caller
// must know that T fits the data.
template <class T>
const T* Resource(LPCSTR type, LPCSTR name, DWORD* size = nullptr) {
    const HMODULE module = GetModuleHandleA(nullptr);
    const HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = SizeofResource(module, found);
    }
    return static_cast<const T*>(LockResource(LoadResource(module, found)));
}

// Names that are numbers; a name that is a string counts as 0.
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
    // A numeric name travels in the pointer value itself. A string name still adds an element, so
    // an additional named group makes the comparison with the single expected id fail.
    reinterpret_cast<std::vector<ULONG_PTR>*>(found)->push_back(
        IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
    return TRUE;
}

TEST(IconResource, OneGroupOf32And16PixelImagesWith16Colours) {
    std::vector<ULONG_PTR> groups;
    EnumResourceNamesA(GetModuleHandleA(nullptr), RT_GROUP_ICON, &CollectName,
                       reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, std::vector<ULONG_PTR>{IDR_MAINFRAME});

    DWORD size = 0;
    const auto* header =
        Resource<GroupIconHeader>(RT_GROUP_ICON, MAKEINTRESOURCEA(IDR_MAINFRAME), &size);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->type, 1);
    ASSERT_EQ(header->count, 2);
    // Checked before the entries are touched: 6 bytes of header and 2 * 14 of entries make at
    // least 34.
    ASSERT_GE(size, sizeof(GroupIconHeader) + 2 * sizeof(GroupIconEntry));
    // The entries start right behind the header, at byte 6.
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    // The order counts: the first entry must be the 32 pixel image, the second the 16 pixel one.
    const int sizes[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        const GroupIconEntry& entry = entries[i];
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(entry.width, sizes[i]);
        EXPECT_EQ(entry.height, sizes[i]);
        EXPECT_EQ(entry.colourCount, 16);
        EXPECT_EQ(entry.bitCount, 4);
        // The image itself: a bitmap of twice the height (colours, then the mask).
        const auto* image = Resource<BITMAPINFOHEADER>(RT_ICON, MAKEINTRESOURCEA(entry.id));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->biWidth, sizes[i]);
        // For the 32 pixel image this is 64, for the 16 pixel one 32.
        EXPECT_EQ(image->biHeight, 2 * sizes[i]);
        EXPECT_EQ(image->biPlanes, 1);
        EXPECT_EQ(image->biBitCount, 4);
    }
}

TEST(IconResource, LoadsAtTheLargeAndTheSmallSize) {
    for (const int size : {32, 16}) {
        SCOPED_TRACE(size);
        // Loaded without LR_SHARED, so this handle is the test's own and is destroyed below.
        const HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP mask{};
        GetObjectA(info.hbmMask, sizeof(mask), &mask);
        EXPECT_EQ(mask.bmWidth, size);
        // GetIconInfo creates both bitmaps for the caller, who must delete them apart from the
        // icon.
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        DestroyIcon(static_cast<HICON>(icon));
    }
    // LoadIconA returns a shared icon, which must not be destroyed.
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME)), nullptr);
}

}  // namespace
