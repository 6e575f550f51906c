// The resources of the bundle's orvell.exe: icon group 101 with its ten
// images, the version block and the manifest.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_fixture.h"

namespace orvell {
namespace {

// Resources are looked up under this language only, so a resource stored under any other language
// reads back as missing, which is an empty string.
const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

#pragma pack(push, 2)
// One image record in the group resource, packed to 2 bytes so it is 14 bytes long. Here id names
// the RT_ICON resource that holds the image, not an offset into a file.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes_in_resource;
  WORD id;
};
// Six-byte header at the start of the group resource. count gives how many IconGroupEntry records
// follow it.
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Mapping the executable as a data file and image resource gives access to its resources
    // without running any of its code.
    module_ = LoadLibraryExW(BundleExecutable().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Returns a copy of the resource's raw bytes, or an empty string when nothing matches the type,
  // name and language. Callers must check the size before reinterpreting the bytes.
  std::string Resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceExW(module_, type, name, kEnglishUs);
    if (found == nullptr) {
      return std::string();
    }
    const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(data, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, IconGroupHoldsTheTenImagesInOrder) {
  std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  ASSERT_EQ(header->count, 10);
  // The exact size, 6 + 10 * 14 = 146 bytes, rules out extra records and keeps the ten reads of
  // entries within the buffer.
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + 10 * sizeof(IconGroupEntry));
  const auto* entries =
      reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
  // The 256-pixel image comes first, then 4-, 8- and 32-bit depths, each at 48, 32 and 16 pixels.
  const struct {
    int size;
    int bits;
  } expected[] = {{256, 32}, {48, 4}, {32, 4},  {16, 4},  {48, 8},
                  {32, 8},   {16, 8}, {48, 32}, {32, 32}, {16, 32}};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    const IconGroupEntry& entry = entries[i];
    // A size byte holds at most 255, so 0 stands for 256.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, expected[i].size);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, expected[i].size);
    EXPECT_EQ(entry.bit_count, expected[i].bits);
    std::string image = Resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes_in_resource);
    // The first image must be PNG, identified by its eight-byte signature; every other image
    // starts with a BITMAPINFOHEADER.
    if (i == 0) {
      EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
      const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
      // biHeight is not compared, because in icon images it counts the color rows and the mask
      // rows together.
      EXPECT_EQ(bitmap->biWidth, expected[i].size);
      EXPECT_EQ(bitmap->biBitCount, expected[i].bits);
    }
  }
  // Every size loads as an icon, the 256-pixel one included.
  for (int size : {16, 32, 48, 256}) {
    // LoadImageW picks the group entry that best fits each requested size. Flags of 0 return an
    // unshared handle, which the test then destroys.
    HICON icon =
        static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    DestroyIcon(icon);
  }
}

TEST_F(ResourcesTest, VersionBlockDescribesTheProduct) {
  std::string block = Resource(RT_VERSION, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  // The "\\" query points fixed into the block itself, at its VS_FIXEDFILEINFO.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, static_cast<DWORD>(VS_FF_DEBUG));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &size));
  // With its two halves swapped this value reads 040904e4, the string-table key used in the
  // queries below.
  EXPECT_EQ(*translation, 0x04E40409u);
  const struct {
    const wchar_t* key;
    const wchar_t* value;
  } strings[] = {{L"FileDescription", L"orvell"}, {L"FileVersion", L"0.1.0+1"},
                 {L"InternalName", L"orvell"},    {L"OriginalFilename", L"orvell.exe"},
                 {L"ProductName", L"orvell"},     {L"ProductVersion", L"0.1.0+1"},
                 {L"CompanyName", L"Orvell"}};
  for (const auto& entry : strings) {
    wchar_t* value = nullptr;
    // For example, this yields \StringFileInfo\040904e4\FileVersion.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + entry.key;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &size))
        << testing::PrintToString(std::wstring(entry.key));
    EXPECT_STREQ(value, entry.value);
  }
  wchar_t* copyright = nullptr;
  // Only the presence of LegalCopyright is checked; its text is not compared.
  EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904e4\\LegalCopyright",
                             reinterpret_cast<void**>(&copyright), &size));
}

TEST_F(ResourcesTest, ManifestIsUtf8WithAByteOrderMark) {
  std::string manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  // This guard keeps the three-byte comparison from running on a shorter resource.
  ASSERT_GE(manifest.size(), 3u);
  EXPECT_EQ(manifest.substr(0, 3), "\xEF\xBB\xBF");
  for (const char* part : {
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
           "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
           "PerMonitorV2</dpiAwareness>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
       }) {
    // This is a plain substring search, so each element must appear verbatim, with the same
    // attribute order, quoting and spacing.
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace orvell
