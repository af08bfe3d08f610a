// The finished file dragged out of the window with the system's own drag, under wine: the data object a
// drop target reads (CF_HDROP only, the whole path past MAX_PATH), the drop source's decisions, and whole
// drags onto a registered drop target of this process, driven by synthetic input from another thread.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/windows_text.hpp"
#include "shell/services.hpp"
#include "shell/webview2/drag_out.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace zafro;
using shell::webview2::ComPtr;

// A path of exactly `length` characters under `folder`, its folders made and the file written.
std::filesystem::path long_file(const std::filesystem::path& folder, std::size_t length) {
    // Adds folders of 50 characters, 51 with the separator, until one file name can fill the rest.
    // From a folder of 60 characters to a length of 300: 111, 162, 213, 264, then left is 300 -
    // 264 - 1 = 35, which makes 31 letters and ".gif". The loop stops with at least 10 characters
    // left when it has added a folder; the given folder has to be shorter than length by enough
    // for a name, as left is unsigned.
    std::filesystem::path path = folder;
    while (path.wstring().size() + 1 + 60 < length) path /= std::wstring(50, L'd');
    std::filesystem::create_directories(path);
    const std::size_t left = length - path.wstring().size() - 1;
    path /= std::wstring(left - 4, L'é') + L".gif";
    std::ofstream(path, std::ios::binary) << "GIF89a";
    return path;
}

// Reads the paths as a drop target would. Each is measured first, so one longer than MAX_PATH
// comes through whole.
std::vector<std::wstring> hdrop_paths(HDROP drop) {
    std::vector<std::wstring> paths;
    // With this index the call answers the number of files instead of a path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
        // The length asked for above leaves out the final null, but the buffer size passed here
        // counts it. The string has room for it after its last character.
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
        paths.push_back(path);
    }
    return paths;
}

// A request with the usual values: no target device, and -1 for the content as a whole. Tests
// change the medium or the aspect to ask for something the object should refuse.
FORMATETC format(CLIPFORMAT type, DWORD tymed = TYMED_HGLOBAL, DWORD aspect = DVASPECT_CONTENT) {
    return FORMATETC{type, nullptr, aspect, -1, tymed};
}

// Drag and drop needs OleInitialize on the thread; plain COM initialisation is not enough.
class DragOut : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
    void TearDown() override { OleUninitialize(); }
};

TEST_F(DragOut, DataObjectOffersTheWholePathAsCfHdropOnly) {
    zafro::testing::Scratch scratch;
    // 300 characters, past the 260 of MAX_PATH, so a path cut at that limit would show.
    const auto file = long_file(scratch.path(), 300);
    ASSERT_EQ(file.wstring().size(), 300u);
    auto data = shell::webview2::file_data_object(file.wstring());

    ComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
    std::vector<FORMATETC> listed;
    FORMATETC one{};
    while (formats->Next(1, &one, nullptr) == S_OK) listed.push_back(one);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].cfFormat, CF_HDROP);
    EXPECT_EQ(listed[0].tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    EXPECT_EQ(listed[0].dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
    EXPECT_EQ(listed[0].lindex, -1);
    ComPtr<IEnumFORMATETC> settable;
    EXPECT_TRUE(FAILED(data->EnumFormatEtc(DATADIR_SET, settable.put())));

    // The medium is a set of bits: asking for a memory block or a stream is met by the block,
    // asking for a stream alone is not.
    const struct {
        FORMATETC asked;
        bool offered;
    } rows[] = {
        {format(CF_HDROP), true},
        {format(CF_HDROP, TYMED_HGLOBAL | TYMED_ISTREAM), true},
        {format(CF_HDROP, TYMED_ISTREAM), false},
        {format(CF_HDROP, TYMED_HGLOBAL, DVASPECT_THUMBNAIL), false},
        {format(CF_UNICODETEXT), false},
        {format(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Shell IDList Array"))), false},
    };
    // Copied, because the interface takes a pointer to a FORMATETC that is not const.
    for (auto row : rows) {
        EXPECT_EQ(data->QueryGetData(&row.asked) == S_OK, row.offered)
            << row.asked.cfFormat << " " << row.asked.tymed;
        STGMEDIUM medium{};
        const HRESULT got = data->GetData(&row.asked, &medium);
        // QueryGetData and GetData have to agree. This one is an ASSERT because the lines after it
        // use the medium.
        ASSERT_EQ(got == S_OK, row.offered) << row.asked.cfFormat << " " << row.asked.tymed;
        if (!row.offered) {
            // A refusal leaves the medium empty, so there is nothing to release.
            EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
            continue;
        }
        ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
        // A null here means that ReleaseStgMedium, called by the receiver, frees the block itself.
        EXPECT_EQ(medium.pUnkForRelease, nullptr) << "the receiver owns the block";
        const auto* header = static_cast<const DROPFILES*>(GlobalLock(medium.hGlobal));
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(header->fWide);
        // The offset of the path list, which starts directly after the header.
        EXPECT_EQ(header->pFiles, sizeof(DROPFILES));
        GlobalUnlock(medium.hGlobal);
        EXPECT_EQ(hdrop_paths(static_cast<HDROP>(medium.hGlobal)), std::vector<std::wstring>{file.wstring()});
        ReleaseStgMedium(&medium);
    }
}

// Takes the whole block by its size, as the texts put in by the test have no final null.
std::string bytes_of(HGLOBAL memory) {
    const auto* at = static_cast<const char*>(GlobalLock(memory));
    std::string text(at, GlobalSize(memory));
    GlobalUnlock(memory);
    return text;
}

// The shell's drag image and the targets leave their formats on the drag and read them back; the file stays.
TEST_F(DragOut, DataObjectKeepsWhatTheShellSetsOnItButNotAnotherFile) {
    // No such file is made: for these checks the object only has to carry the path.
    auto data = shell::webview2::file_data_object(L"C:\\sortie.gif");
    const auto type = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"DropDescription"));
    // Puts text on the object as the shell would. kind and tymed go into the request while the
    // medium is a memory block throughout, so a request that does not fit its medium can be tried.
    const auto set = [&](CLIPFORMAT kind, const std::string& text, BOOL owned, DWORD tymed = TYMED_HGLOBAL) {
        FORMATETC asked = format(kind, tymed);
        STGMEDIUM medium{};
        medium.tymed = TYMED_HGLOBAL;
        medium.hGlobal = GlobalAlloc(GMEM_MOVEABLE, text.size());
        std::memcpy(GlobalLock(medium.hGlobal), text.data(), text.size());
        GlobalUnlock(medium.hGlobal);
        const HRESULT done = data->SetData(&asked, &medium, owned);
        // The block changes hands only when the object was told to take it and SetData succeeded;
        // in the other cases it is still ours to free.
        if (!owned || FAILED(done)) GlobalFree(medium.hGlobal);
        return done;
    };
    const auto get = [&](CLIPFORMAT kind) -> std::optional<std::string> {
        FORMATETC asked = format(kind);
        STGMEDIUM medium{};
        if (data->GetData(&asked, &medium) != S_OK) return std::nullopt;
        auto text = bytes_of(medium.hGlobal);
        ReleaseStgMedium(&medium);
        return text;
    };
    EXPECT_EQ(get(type), std::nullopt);
    // With FALSE the block is freed right after the call, so the object must have made its own
    // copy for the reads below to work.
    ASSERT_EQ(set(type, "copier ici", FALSE), S_OK);
    EXPECT_EQ(get(type), "copier ici");
    EXPECT_EQ(get(type), "copier ici") << "each read gets its own copy";
    // Now the block is handed over, and the new text replaces the old one for the same format.
    ASSERT_EQ(set(type, "déplacer", TRUE), S_OK);
    EXPECT_EQ(get(type), "déplacer");
    FORMATETC asked = format(type);
    EXPECT_EQ(data->QueryGetData(&asked), S_OK);

    // The file being dragged cannot be exchanged for another: setting CF_HDROP fails, and the path
    // read afterwards is still the first.
    EXPECT_TRUE(FAILED(set(CF_HDROP, "C:\\autre.gif", FALSE)));
    EXPECT_TRUE(FAILED(set(CF_UNICODETEXT, "x", FALSE, TYMED_ISTREAM)));
    STGMEDIUM medium{};
    FORMATETC hdrop = format(CF_HDROP);
    ASSERT_EQ(data->GetData(&hdrop, &medium), S_OK);
    EXPECT_EQ(hdrop_paths(static_cast<HDROP>(medium.hGlobal)), std::vector<std::wstring>{L"C:\\sortie.gif"});
    ReleaseStgMedium(&medium);

    ComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
    std::vector<CLIPFORMAT> listed;
    FORMATETC one{};
    while (formats->Next(1, &one, nullptr) == S_OK) listed.push_back(one.cfFormat);
    // The format was set twice but is listed once, after CF_HDROP.
    EXPECT_EQ(listed, (std::vector<CLIPFORMAT>{CF_HDROP, type}));
}

// Tries the decision alone first, then through the COM object. Escape wins even when the button is
// already up. Only the left button keeps the drag going: with just the right one held, the left
// counts as let go.
TEST_F(DragOut, DropSourceCancelsOnEscapeAndDropsWhenTheButtonIsLetGo) {
    const struct {
        BOOL escape;
        DWORD keys;
        bool over_own_window;
        HRESULT step;
    } rows[] = {
        {FALSE, MK_LBUTTON, false, S_OK},
        {FALSE, MK_LBUTTON | MK_SHIFT, true, S_OK},
        {TRUE, MK_LBUTTON, false, DRAGDROP_S_CANCEL},
        {TRUE, 0, false, DRAGDROP_S_CANCEL},
        {FALSE, 0, false, DRAGDROP_S_DROP},
        {FALSE, MK_RBUTTON, false, DRAGDROP_S_DROP},
        {FALSE, 0, true, DRAGDROP_S_CANCEL},  // back on our own window: the page must not open its own file
    };
    for (const auto& row : rows)
        EXPECT_EQ(shell::webview2::drag_step(row.escape, row.keys, row.over_own_window), row.step)
            << row.escape << " " << row.keys << " " << row.over_own_window;

    auto source = shell::webview2::file_drop_source(nullptr);
    EXPECT_EQ(source->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
    EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
    EXPECT_EQ(source->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
    // Leaves the cursors to the system.
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
}

// A drop target of this process, as Explorer's would read the drag: the formats offered on entering, the
// paths in CF_HDROP on the drop, accepting a copy only.
class Target final : public IDropTarget {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IDropTarget) || IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because the target is a member of the test fixture, which decides how
    // long it lives; Release must not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        ++entered;
        // Noted during the drag, since the flag has to be false again by the time the test can
        // look.
        running_seen = shell::webview2::dragging_out();
        FORMATETC asked = format(CF_HDROP);
        offered_hdrop = data->QueryGetData(&asked) == S_OK;
        // On entry the effect holds what the source allows, so it is kept before the next line
        // narrows it to a copy.
        allowed = *effect;
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    // Reads the paths during the call and releases the medium, which this receiver owns. The
    // effect left behind tells the source what was done.
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        FORMATETC asked = format(CF_HDROP);
        STGMEDIUM medium{};
        if (data->GetData(&asked, &medium) == S_OK) {
            dropped = hdrop_paths(static_cast<HDROP>(medium.hGlobal));
            ReleaseStgMedium(&medium);
        }
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }

    int entered = 0;
    bool running_seen = false;
    bool offered_hdrop = false;
    DWORD allowed = 0;
    // Without a value nothing was dropped, which differs from a drop whose list was empty.
    std::optional<std::vector<std::wstring>> dropped;
};

HWND make_window(const wchar_t* title, int x, int y) {
    // The initialiser of a static runs once, so the class is registered on the first call only.
    static const ATOM type = [] {
        WNDCLASSW kind{};
        kind.lpfnWndProc = DefWindowProcW;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"ZafroDragOutTest";
        return RegisterClassW(&kind);
    }();
    (void)type;
    // Topmost, so that no other window covers the spot where the synthetic mouse goes, and without
    // a frame, so the 200 by 200 pixels start exactly at x and y.
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"ZafroDragOutTest", title, WS_POPUP | WS_VISIBLE, x, y, 200,
                                  200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    UpdateWindow(window);
    return window;
}

// Ends when done says so or the rounds run out, without telling which, so callers check their own
// result afterwards. With a condition that is never true and 50 rounds, it just lets pending
// messages through.
void pump_until(const std::function<bool()>& done, int rounds = 10000) {
    for (int round = 0; round < rounds && !done(); ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(1);
    }
}

void mouse(DWORD flags, int x = 0, int y = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // The position matters only with the move flag. On a screen 1024 pixels wide, x = 150 becomes
    // 150 * 65535 / 1023, about 9609, and the last pixel, 1023, becomes 65535.
    if (flags & MOUSEEVENTF_MOVE) {
        // Absolute moves are in 0..65535 of the primary screen.
        input.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        input.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
        flags |= MOUSEEVENTF_ABSOLUTE;
    }
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

void key(WORD code, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

// Our window and a target window side by side, the file, and the transfer service attached to ours.
class WholeDrag : public DragOut {
  protected:
    void SetUp() override {
        // OLE comes first, because RegisterDragDrop below fails without it.
        DragOut::SetUp();
        own_ = make_window(L"ZAFRO GIF", 50, 50);
        other_ = make_window(L"Cible", 400, 50);
        ASSERT_NE(own_, nullptr);
        ASSERT_NE(other_, nullptr);
        ASSERT_EQ(RegisterDragDrop(other_, &target_), S_OK);
        // As the web view's windows take drops on ours.
        ASSERT_EQ(RegisterDragDrop(own_, &own_target_), S_OK);
        transfer_->attach_window(own_);
        file_ = long_file(scratch_.path(), 300);
        // Lets the new windows handle their first messages before any input is sent.
        pump_until([] { return false; }, 50);
    }
    void TearDown() override {
        // Undone in reverse: the targets are revoked while their windows exist, and OLE goes last.
        RevokeDragDrop(other_);
        RevokeDragDrop(own_);
        DestroyWindow(other_);
        DestroyWindow(own_);
        // A test that failed halfway may have left the button down, which would disturb the next
        // one.
        mouse(MOUSEEVENTF_LEFTUP);
        DragOut::TearDown();
    }

    // Presses on our window, asks for the drag, and lets `gesture` (on another thread) finish it.
    std::optional<std::expected<void, std::string>> drag(const std::function<void()>& gesture,
                                                         bool press = true) {
        // Inside our window, which covers 50 to 250 both ways.
        mouse(MOUSEEVENTF_MOVE, 150, 150);
        if (press) mouse(MOUSEEVENTF_LEFTDOWN);
        // Gives the press time to arrive, so that the button counts as down when the drag starts.
        pump_until([] { return false; }, 50);
        std::optional<std::expected<void, std::string>> answer;
        // The drag keeps this thread busy in its own loop until it ends, so the mouse has to be
        // moved from another one. The 300 ms let the drag begin before the gesture does.
        std::thread hand([&] {
            Sleep(300);
            gesture();
        });
        transfer_->drag_file(platform::utf8_from_wide(file_.wstring()), [&](auto done) { answer = done; });
        EXPECT_FALSE(answer.has_value()) << "the drag runs later, from the message loop";
        pump_until([&] { return answer.has_value(); });
        // The gesture may still be sleeping after the drag has answered.
        hand.join();
        return answer;
    }

    zafro::testing::Scratch scratch_;
    std::filesystem::path file_;
    std::unique_ptr<shell::FileTransferService> transfer_ = shell::native_file_transfer();
    // Members, so that they outlive their registration, which TearDown revokes.
    Target target_;
    Target own_target_;
    HWND own_ = nullptr;
    HWND other_ = nullptr;
};

TEST_F(WholeDrag, DropsTheFileOnAnotherWindow) {
    ASSERT_TRUE(transfer_->drags_files());
    const auto answer = drag([] {
        // Fifteen moves from 150 to 500, leaving our window at 250 and reaching the target at 400.
        // The steps give the drag loop positions to follow, as a hand would.
        for (int x = 150; x <= 500; x += 25) {
            mouse(MOUSEEVENTF_MOVE, x, 150);
            Sleep(40);
        }
        // Lets the drag see the last position before the button goes up there.
        Sleep(200);
        mouse(MOUSEEVENTF_LEFTUP);
    });
    ASSERT_TRUE(answer.has_value()) << "the drag never ended";
    EXPECT_TRUE(answer->has_value()) << answer->error();
    EXPECT_GE(target_.entered, 1);
    EXPECT_TRUE(target_.running_seen) << "the web view's drag reports are ignored during the drag";
    EXPECT_FALSE(shell::webview2::dragging_out());
    EXPECT_TRUE(target_.offered_hdrop);
    // A copy is all the source allows, so a target cannot move the file away.
    EXPECT_EQ(target_.allowed, static_cast<DWORD>(DROPEFFECT_COPY));
    ASSERT_TRUE(target_.dropped.has_value()) << "nothing was dropped";
    EXPECT_EQ(*target_.dropped, std::vector<std::wstring>{file_.wstring()});
}

TEST_F(WholeDrag, EscapeOrOurOwnWindowDropsNothing) {
    const auto escaped = drag([] {
        mouse(MOUSEEVENTF_MOVE, 500, 150);
        Sleep(300);
        // Escape is pressed with the button still down; the button is let go only after the drag
        // had time to end.
        key(VK_ESCAPE, false);
        key(VK_ESCAPE, true);
        Sleep(200);
        mouse(MOUSEEVENTF_LEFTUP);
    });
    ASSERT_TRUE(escaped.has_value()) << "the drag never ended";
    // Giving up is not an error: the service answers success and only the missing drop tells the
    // difference.
    EXPECT_TRUE(escaped->has_value()) << escaped->error();
    EXPECT_FALSE(target_.dropped.has_value());

    const auto back_home = drag([] {
        mouse(MOUSEEVENTF_MOVE, 500, 150);
        Sleep(300);
        // Back inside our own window, where letting go has to cancel.
        mouse(MOUSEEVENTF_MOVE, 120, 120);
        Sleep(300);
        mouse(MOUSEEVENTF_LEFTUP);
    });
    ASSERT_TRUE(back_home.has_value()) << "the drag never ended";
    EXPECT_TRUE(back_home->has_value()) << back_home->error();
    EXPECT_FALSE(target_.dropped.has_value());
    // Shows that the drag did reach our window, so that the missing drop below means something.
    EXPECT_GE(own_target_.entered, 1) << "the drag came back over our window";
    EXPECT_FALSE(own_target_.dropped.has_value());
}

TEST_F(WholeDrag, NoDragOnceTheButtonIsUpAndNoneOfAMissingFile) {
    // The button let go before the message loop came to the drag: it ends without a drop.
    const auto late = drag([] { mouse(MOUSEEVENTF_MOVE, 500, 150); }, false);
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->has_value()) << late->error();
    // The button was never down, so the drag ended before the target saw it.
    EXPECT_EQ(target_.entered, 0);

    std::optional<std::expected<void, std::string>> missing;
    const std::string absent = platform::utf8_from_wide((scratch_.path() / L"absent.gif").wstring());
    transfer_->drag_file(absent, [&](auto done) { missing = done; });
    // No messages are run in between: a missing file is answered inside the call, while an
    // existing one is answered later, from the loop.
    ASSERT_TRUE(missing.has_value()) << "refused at once";
    ASSERT_FALSE(missing->has_value());
    EXPECT_EQ(missing->error(), "Fichier introuvable : " + absent);
}

}  // namespace
