// The Windows resources linked into a program: the icon group "MAINICON" with
// its six 32-bit images, the manifest that the loader reads at start, and the
// version information that Explorer and Task Manager show.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE Width; // 0 stands for 256
    BYTE Height;
    BYTE ColorCount;
    BYTE Reserved;
    WORD Planes;
    WORD BitCount;
    DWORD BytesInRes;
    WORD Id;
};
struct GroupIconHeader {
    WORD Reserved;
    WORD Type; // 1: icon
    WORD Count;
};
#pragma pack(pop)

struct Resource {
    const BYTE* Data = nullptr;
    DWORD Size = 0;
};

Resource FindRes(LPCSTR name, LPCSTR type)
{
    HRSRC info = FindResourceA(nullptr, name, type);
    if (!info)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, info);
    return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(nullptr, info)};
}

TEST(WindowsResources, MainIconHoldsSixSquareImagesAt32Bits)
{
    const Resource group = FindRes("MAINICON", MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
    ASSERT_NE(group.Data, nullptr) << "no icon group MAINICON";
    ASSERT_GE(group.Size, sizeof(GroupIconHeader));
    const auto* header = reinterpret_cast<const GroupIconHeader*>(group.Data);
    EXPECT_EQ(header->Type, 1);
    ASSERT_EQ(header->Count, 6);
    ASSERT_EQ(group.Size, sizeof(GroupIconHeader) + header->Count * sizeof(GroupIconEntry));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);

    std::set<int> sizes;
    for (int i = 0; i < header->Count; ++i) {
        const GroupIconEntry& e = entries[i];
        const int width = e.Width ? e.Width : 256;
        const int height = e.Height ? e.Height : 256;
        SCOPED_TRACE(width);
        EXPECT_EQ(width, height);
        EXPECT_EQ(e.BitCount, 32);
        sizes.insert(width);

        const Resource image = FindRes(MAKEINTRESOURCEA(e.Id), MAKEINTRESOURCEA(3)); // RT_ICON
        ASSERT_NE(image.Data, nullptr);
        EXPECT_EQ(image.Size, e.BytesInRes);
        // The system must be able to make an icon of each image, the
        // PNG-compressed 256 one included.
        HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.Data), image.Size, TRUE, 0x00030000, width,
                                              height, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        ICONINFO iconInfo{};
        ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
        BITMAP bitmap{};
        GetObjectA(iconInfo.hbmColor ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, width);
        if (iconInfo.hbmColor)
            DeleteObject(iconInfo.hbmColor);
        DeleteObject(iconInfo.hbmMask);
        DestroyIcon(icon);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));

    // What the shell does for a window or a file icon: pick a size by name.
    for (int size : {16, 32, 256}) {
        HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon)
            DestroyIcon(static_cast<HICON>(icon));
    }
}

TEST(WindowsResources, ManifestAsksForCommonControls6AsInvokerWithoutUiAccess)
{
    const Resource manifest = FindRes(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_NE(manifest.Data, nullptr) << "no manifest resource 1";
    std::string text(reinterpret_cast<const char*>(manifest.Data), manifest.Size);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    std::string squeezed;
    for (char c : text)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' '))
            squeezed += c;
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                             "publicKeyToken=\"6595b64144ccf1df\"", "level=\"asInvoker\"", "uiAccess=\"false\""})
        EXPECT_NE(squeezed.find(part), std::string::npos) << part;
}

// The loader has read the manifest at start: comctl32.dll now comes from the
// side-by-side assembly of the common controls 6 (on Windows and on Wine),
// where a program without the manifest gets the one in the system folder.
// (Wine's DllGetVersion says 5.81 for both, so the folder is what we check.)
TEST(WindowsResources, TheManifestIsInForceAndBringsCommonControls6)
{
    HMODULE comctl = LoadLibraryA("comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    char path[MAX_PATH] = {};
    std::string file(path, GetModuleFileNameA(comctl, path, MAX_PATH));
    for (char& c : file)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(file.find("_microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << file;
    FreeLibrary(comctl);
}

// Read back through the version API from the file on disk, as Explorer's
// Details tab does.
TEST(WindowsResources, VersionInformationNamesTheProgramItsVersionAndCopyright)
{
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version information, error " << GetLastError();
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(TESTZBAR_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The strings in the language and code page that the translation table
    // names, as the shell looks them up.
    struct Translation {
        WORD Language;
        WORD CodePage;
    }* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation->Language, translation->CodePage);
    const struct {
        const char* Name;
        const char* Value;
    } expected[] = {
        {"FileDescription", "Test ZBar"},
        {"ProductName", "Test ZBar"},
        {"FileVersion", TESTZBAR_EXPECTED_VERSION},
        {"ProductVersion", TESTZBAR_EXPECTED_VERSION},
        {"LegalCopyright", TESTZBAR_EXPECTED_COPYRIGHT},
        {"OriginalFilename", "testzbar.exe"},
    };
    for (const auto& field : expected) {
        char* value = nullptr;
        const std::string query = std::string(block) + field.Name;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << field.Name;
        EXPECT_STREQ(value, field.Value) << field.Name;
    }
}

} // namespace
