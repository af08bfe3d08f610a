// The finished file on the Windows clipboard, read back as Explorer would paste it: CF_HDROP with the
// wide path, a copy's "Preferred DropEffect", and the path as text. Under wine.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fstream>
#include <optional>

#include "platform/windows_text.hpp"
#include "shell/services.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace zafro;

// Runs one copy through the native service and hands back what its callback said. The outer
// optional stays empty if the callback did not run before copy_file returned; the inner result
// tells success from refusal. The callback writes to a local by reference, so this helper suits a
// service that answers within the call. The tests then open the clipboard themselves and read it
// back.
std::optional<std::expected<void, std::string>> copy(const std::string& path) {
    auto transfer = shell::native_file_transfer();
    std::optional<std::expected<void, std::string>> answer;
    transfer->copy_file(path, [&](auto done) { answer = done; });
    return answer;
}

TEST(FileTransfer, CopiedFileIsOnTheClipboardAsExplorerCopiesOne) {
    zafro::testing::Scratch scratch;
    const auto file = scratch.path() / L"résultat été #1.gif";
    std::ofstream(file, std::ios::binary) << "GIF89a";
    const auto answer = copy(platform::utf8_from_wide(file.wstring()));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error();

    // The clipboard has to be open for GetClipboardData, and the handles it gives stay the
    // clipboard's: they are locked and unlocked here, never freed. It is closed again before the
    // next copy, which must be able to open it.
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto* drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    ASSERT_NE(drop, nullptr);
    // The index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    wchar_t name[MAX_PATH * 2] = {};
    DragQueryFileW(drop, 0, name, MAX_PATH * 2);
    EXPECT_EQ(std::wstring(name), file.wstring());
    const UINT preferred = RegisterClipboardFormatW(L"Preferred DropEffect");
    auto* effect = static_cast<const DWORD*>(GlobalLock(GetClipboardData(preferred)));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(*effect, static_cast<DWORD>(DROPEFFECT_COPY));
    GlobalUnlock(GetClipboardData(preferred));
    HANDLE text = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(text))), file.wstring());
    GlobalUnlock(text);
    CloseClipboard();

    // A missing file or a folder is refused and the clipboard stays as it was.
    for (const auto& refused : {scratch.path() / L"absent.gif", scratch.path()}) {
        const std::string path = platform::utf8_from_wide(refused.wstring());
        const auto missing = copy(path);
        ASSERT_TRUE(missing.has_value());
        ASSERT_FALSE(missing->has_value());
        EXPECT_EQ(missing->error(), "Fichier introuvable : " + path);
    }
    // Both refusals came after a good copy. A service that emptied the clipboard before it checked
    // the path would leave no CF_HDROP here.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    CloseClipboard();
}

// The image itself beside the file, in the format its bytes are in (an APNG is a PNG whatever its name).
TEST(FileTransfer, CopiedImageIsOnTheClipboardInItsRegisteredFormat) {
    zafro::testing::Scratch scratch;
    struct Case {
        const wchar_t* name;
        std::string bytes;
        const wchar_t* format;  // nullptr: no image
    };
    // The APNG case gives its length, 12: the eight-byte PNG signature and the four letters after
    // it. The last case has a .gif name over plain text, so a choice made by extension would offer
    // an image where none is expected.
    for (const auto& c : {Case{L"anim.gif", std::string("GIF89a") + "\x01\x02" + "rest", L"GIF"},
                          Case{L"anim.apng", std::string("\x89PNG\r\n\x1a\nacTL", 12), L"PNG"},
                          Case{L"plain.gif", std::string("hello, no image"), nullptr}}) {
        SCOPED_TRACE(platform::utf8_from_wide(c.name));
        const auto file = scratch.path() / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const auto answer = copy(platform::utf8_from_wide(file.wstring()));
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->has_value()) << answer->error();
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP)) << "the file stays offered";
        for (const wchar_t* format : {L"GIF", L"PNG"}) {
            const UINT id = RegisterClipboardFormatW(format);
            const bool offered = c.format != nullptr && std::wstring_view(format) == c.format;
            // Both formats are looked up for each file, so an image offered under the wrong name
            // fails as well as a missing one.
            EXPECT_EQ(IsClipboardFormatAvailable(id) != FALSE, offered) << platform::utf8_from_wide(format);
            if (!offered) continue;
            HANDLE data = GetClipboardData(id);
            ASSERT_NE(data, nullptr);
            // GlobalSize may be larger than what was asked for at allocation, so the size is a
            // lower bound and the comparison below stops at the file's own length.
            ASSERT_GE(GlobalSize(data), c.bytes.size());
            EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(data)), c.bytes.size()), c.bytes);
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
}

}  // namespace
