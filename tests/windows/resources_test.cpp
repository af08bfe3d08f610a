// Reads the executable resources back from the built graphical-subsystem executable: version
// resource, manifest dependency on Common Controls 6, icon group 32512 with its six 32-bit images.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

// The wide forms of RT_MANIFEST, RT_GROUP_ICON and RT_ICON.
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24), icon_group_type = MAKEINTRESOURCEW(14),
              icon_type = MAKEINTRESOURCEW(3);

const std::filesystem::path executable = std::filesystem::path(ZAFRO_BIN_DIR) / "zafro-gif-resources.exe";

// Binary mode keeps \r\n and 0x1A bytes as they are. A file that cannot be opened gives an empty
// string, which the caller's size check catches.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Copies instead of casting, since the offset may not be aligned for T, which must be trivially
// copyable. A 40-byte T asked for at offset 10 of 45 bytes comes back zeroed, so the caller's next
// check fails.
template <class T>
T read_at(std::string_view bytes, std::size_t at) {
    T value{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// Holds the executable mapped for as long as it lives. The views find() returns point into that
// mapping, so they must not outlive the object.
class ResourceModule {
  public:
    // Loaded as data: no code of the executable runs and its imports are not resolved. A failure
    // leaves a null module, so ask loaded() before find().
    ResourceModule()
        : module_(LoadLibraryExW(executable.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceModule() {
        if (module_) FreeLibrary(module_);
    }
    bool loaded() const { return module_ != nullptr; }
    // The raw bytes of one resource; empty when it does not exist.
    std::string_view find(LPCWSTR type, LPCWSTR name) const {
        // FindResourceW takes the name before the type, the reverse of find()'s own order.
        HRSRC info = FindResourceW(module_, name, type);
        if (!info) return {};
        HGLOBAL data = LoadResource(module_, info);
        if (!data) return {};
        // Resource memory belongs to the module, so there is nothing to unlock or free here.
        return {static_cast<const char*>(LockResource(data)), SizeofResource(module_, info)};
    }

  private:
    HMODULE module_;
};

// Looks a string up under the first language and code page pair the resource declares. Failures
// come back as marker texts, so the comparison fails with a readable message instead of following
// a null pointer.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    struct Translation {
        WORD language, codepage;
    }* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &size) ||
        size < sizeof(Translation))
        return L"<no translation>";
    wchar_t key[128];
    // Both numbers are four hex digits with leading zeros: language 0x0409 and code page 0x04B0
    // give \StringFileInfo\040904b0\ProductName.
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codepage,
             name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &size) || !value)
        return L"<missing>";
    // The value points into info, so it is copied out.
    return std::wstring(value);
}

TEST(WindowsResources, ExecutableIsAGraphicalSubsystemProgram) {
    const std::string bytes = file_bytes(executable);
    ASSERT_GT(bytes.size(), 1024u);
    ASSERT_EQ(bytes.substr(0, 2), "MZ");
    // The DOS header says where the PE header starts; the signature is checked there before the
    // other fields are believed.
    const auto pe = read_at<LONG>(bytes, offsetof(IMAGE_DOS_HEADER, e_lfanew));
    ASSERT_EQ(read_at<DWORD>(bytes, pe), IMAGE_NT_SIGNATURE);
    const auto headers = read_at<IMAGE_NT_HEADERS64>(bytes, pe);
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(WindowsResources, VersionResourceNamesTheProduct) {
    const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(executable.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAJOR.MINOR.PATCH.0 of the project's version
    constexpr DWORD high = (ZAFRO_VERSION_MAJOR << 16) | ZAFRO_VERSION_MINOR;
    // For version 1.2.3, high is 0x00010002 and low is 0x00030000: the fourth number is the low
    // word and stays 0.
    constexpr DWORD low = ZAFRO_VERSION_PATCH << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const struct {
        const wchar_t* name;
        const wchar_t* expected;
    } rows[] = {{L"FileVersion", ZAFRO_VERSION_TEXT},
                {L"ProductVersion", ZAFRO_VERSION_TEXT},
                {L"ProductName", L"ZAFRO GIF"},
                {L"FileDescription", L"ZAFRO GIF"},
                {L"CompanyName", L"zafro"}};
    for (const auto& row : rows) EXPECT_EQ(version_string(info, row.name), row.expected) << row.name;
}

TEST(WindowsResources, ManifestDependsOnCommonControls6) {
    ResourceModule module;
    ASSERT_TRUE(module.loaded());
    // Resource name 1 is the manifest Windows applies when it starts an executable; under another
    // number it would not be used for that.
    const std::string manifest(module.find(manifest_type, MAKEINTRESOURCEW(1)));
    ASSERT_FALSE(manifest.empty());
    const auto begin = manifest.find("<dependentAssembly>");
    const auto end = manifest.find("</dependentAssembly>");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Only the text inside the first dependentAssembly element is searched, so the program's own
    // identity, which also has a version, cannot satisfy these checks.
    const std::string dependency = manifest.substr(begin, end - begin);
    for (const char* attribute :
         {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "publicKeyToken=\"6595b64144ccf1df\"", "processorArchitecture=\"*\"", "language=\"*\""})
        EXPECT_NE(dependency.find(attribute), std::string::npos) << attribute;
    // Our own identity carries the project's version too.
    const std::string own = manifest.substr(0, begin);
    EXPECT_NE(own.find("name=\"com.zafro.gif\" version=\"" ZAFRO_VERSION_NARROW ".0\""), std::string::npos)
        << own;
}

#pragma pack(push, 2)
struct GroupHeader {
    WORD reserved, type, count;
};
// Without the 2-byte packing the compiler would pad this from 14 bytes to 16, and each entry after
// the first would be read from the wrong place.
struct GroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Width, height and bits per pixel of one RT_ICON image, stored as PNG or as a DIB.
struct Image {
    // Zeros mean the image was not understood, and they match no expected size or depth.
    unsigned width = 0, height = 0, bits = 0;
};

// The eight signature bytes tell PNG from DIB. In a PNG, the signature, a 4-byte length and the
// 4-byte chunk type put the width at offset 16, the height at 20, the depth at 24 and the colour
// type at 25.
Image decode(std::string_view data) {
    Image image;
    if (data.substr(0, 8) == "\x89PNG\r\n\x1a\n") {
        const auto be32 = [&](std::size_t at) {
            const auto byte = [&](std::size_t i) {
                // Goes through unsigned char because char may be signed: 0x89 would otherwise
                // widen to 0xFFFFFF89 and spoil the other bytes.
                return static_cast<unsigned>(static_cast<unsigned char>(data[i]));
            };
            // PNG numbers are big-endian: 00 00 01 00 gives 256.
            return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        };
        image.width = be32(16);
        image.height = be32(20);
        // 8 bits per channel, colour type 6 (RGBA): 32 bits per pixel.
        const unsigned depth = static_cast<unsigned char>(data[24]),
                       type = static_cast<unsigned char>(data[25]);
        // RGBA has four channels, so depth 8 gives 32; another colour type gives 0 and fails the
        // caller's check.
        image.bits = type == 6 ? depth * 4 : 0;
        return image;
    }
    const auto header = read_at<BITMAPINFOHEADER>(data, 0);
    // Data too short for the header was read as zeros, so it ends here too, with an empty Image.
    if (header.biSize < sizeof(BITMAPINFOHEADER)) return image;
    image.width = static_cast<unsigned>(header.biWidth);
    // A 48-pixel icon stores a height of 96.
    image.height = static_cast<unsigned>(header.biHeight / 2);  // colour and mask stacked
    image.bits = header.biBitCount;
    return image;
}

TEST(WindowsResources, IconGroup32512HoldsSixSizesAt32Bits) {
    ResourceModule module;
    ASSERT_TRUE(module.loaded());
    const std::string_view group = module.find(icon_group_type, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    const auto header = read_at<GroupHeader>(group, 0);
    EXPECT_EQ(header.type, 1);
    // The size must match exactly: six entries take 6 + 6 * 14 = 90 bytes. This also keeps the
    // reads in the loop within the data.
    ASSERT_EQ(group.size(), sizeof(GroupHeader) + header.count * sizeof(GroupEntry));

    std::set<unsigned> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        const auto entry = read_at<GroupEntry>(group, sizeof(GroupHeader) + i * sizeof(GroupEntry));
        const unsigned size = entry.width == 0 ? 256 : entry.width;  // 0 stands for 256
        SCOPED_TRACE(size);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bit_count, 32);
        // The group only describes the images; each entry's id names the RT_ICON resource that
        // holds the pixels.
        const std::string_view data = module.find(icon_type, MAKEINTRESOURCEW(entry.id));
        // Stops before decode() when the image is missing or its length differs from the entry's.
        ASSERT_EQ(data.size(), entry.bytes);
        const Image image = decode(data);
        EXPECT_EQ(image.width, size);
        EXPECT_EQ(image.height, size);
        EXPECT_EQ(image.bits, 32u);
        sizes.insert(size);
    }
    EXPECT_EQ(sizes, (std::set<unsigned>{16, 24, 32, 48, 64, 256}));
    // The set hides duplicates, so the count is checked as well: together they mean each size
    // occurs exactly once.
    EXPECT_EQ(header.count, 6);
}

TEST(WindowsResources, TheProgramLoadsItsWindowIconAndExits) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
    // keep a path with spaces in one piece.
    std::wstring line = L"\"" + executable.native() + L"\"";
    ASSERT_TRUE(CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    // Until the process has ended, GetExitCodeProcess would answer STILL_ACTIVE; the 30-second
    // limit keeps a hung program from blocking the run.
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    // Not 0, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);
}

}  // namespace
