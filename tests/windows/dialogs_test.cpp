// The native open and save dialogs and the reveal in Explorer, driven under wine: a test thread finds the
// dialog window and answers it as a user would, while the main thread runs its message loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/windows_text.hpp"
#include "shell/services.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace zafro;

std::wstring text_of(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// A dialog box of this process titled `title` (and, when given, owned by `owner`).
HWND wait_for_dialog(const std::wstring& title, HWND owner = nullptr) {
    // 600 rounds of 50 ms, about 30 s, then nullptr.
    for (int round = 0; round < 600; ++round) {
        // Passing the last window found makes the search go on after it, so each round walks all
        // the top-level dialogs and not just the first.
        for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
             found = FindWindowExW(nullptr, found, L"#32770", nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(found, &process);
            // A dialog exists before it is shown, hence the visibility check. An empty title
            // accepts any title, which is how the prompt about replacing a file is found, by its
            // owner alone.
            if (process == GetCurrentProcessId() && IsWindowVisible(found) &&
                (title.empty() || text_of(found) == title) && (!owner || GetWindow(found, GW_OWNER) == owner))
                return found;
        }
        Sleep(50);
    }
    return nullptr;
}

// Posts the click instead of sending it. Pressing OK in the save dialog can open a second prompt
// that the same thread has to answer; a sent message would wait for that prompt to close and
// neither would move.
void press(HWND dialog, int button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// The first edit box inside the dialog: the file name.
HWND name_box(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) {
            wchar_t type[32] = {};
            GetClassNameW(child, type, 32);
            // TRUE goes on to the next control and FALSE, below, stops the search, so the first
            // visible edit box wins. Without one the answer is nullptr.
            if (std::wstring_view(type) != L"Edit" || !IsWindowVisible(child)) return TRUE;
            *reinterpret_cast<HWND*>(data) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Gives each test an owner window, the dialog service attached to it and a scratch folder. The
// test's main thread owns the window and runs the messages, while user_ finds the dialog and
// answers it.
class NativeDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shell's dialogs need COM on this thread, so it comes before the service is made.
        // TearDown balances it.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        WNDCLASSW type{};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"ZafroDialogOwner";
        // From the second test on, the class is already registered and this call fails. That does
        // no harm: the window below is made from the existing class.
        RegisterClassW(&type);
        owner_ = CreateWindowW(L"ZafroDialogOwner", L"Propriétaire", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               400, 300, nullptr, nullptr, type.hInstance, nullptr);
        ASSERT_NE(owner_, nullptr);
        dialogs_ = shell::native_dialogs();
        dialogs_->attach_window(owner_);
    }
    void TearDown() override {
        // A std::thread destroyed while still joinable ends the whole program, so it is joined
        // here if ask did not get that far.
        if (user_.joinable()) user_.join();
        DestroyWindow(owner_);
        OleUninitialize();
    }

    // Runs the message loop until the dialog service answered; `user` plays the person at the screen.
    std::expected<std::optional<std::string>, std::string> ask(
        const std::function<void(shell::PathChosen)>& show, std::function<void()> user) {
        // Three layers: no value yet means the service has not answered, an error means the dialog
        // failed, and an empty inner optional means the person dismissed it.
        std::optional<std::expected<std::optional<std::string>, std::string>> answer;
        // Started before the dialog is asked for: if the dialog runs a message loop of its own,
        // this thread cannot press its buttons meanwhile.
        user_ = std::thread(std::move(user));
        show([&answer](std::expected<std::optional<std::string>, std::string> chosen) { answer = chosen; });
        // Each idle round waits at most 10 ms, so 60000 of them give up after about ten minutes at
        // the latest.
        for (int round = 0; round < 60000 && !answer; ++round) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            // Wakes as soon as a message arrives, so the dialog stays responsive, and after 10 ms
            // otherwise to look at answer again.
            if (!answer) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        // The user function may refer to locals of the test, so it must have finished before ask
        // returns.
        user_.join();
        if (!answer) return std::unexpected(std::string("no answer"));
        return *answer;
    }

    HWND owner_ = nullptr;
    std::unique_ptr<shell::DialogService> dialogs_;
    std::thread user_;
    zafro::testing::Scratch scratch_;
};

// Dismissing is a normal outcome: the answer holds a value, not an error, and that value is an
// empty optional.
TEST_F(NativeDialogs, OpenDismissedAnswersNothing) {
    shell::OpenFileRequest request{"Choisir une vidéo", {{"Vidéos", {"mp4", "webm"}}}, std::nullopt};
    const auto answer =
        ask([&](shell::PathChosen chosen) { dialogs_->open_file(request, std::move(chosen)); },
            [] {
                HWND dialog = wait_for_dialog(L"Choisir une vidéo");
                if (dialog) press(dialog, IDCANCEL);
            });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->has_value());
}

// The accented name shows that the path survives the way from the dialog's wide text to UTF-8 and
// back.
TEST_F(NativeDialogs, OpenAnswersTheChosenFullPath) {
    const auto video = scratch_.path() / L"clip été.mp4";
    std::ofstream(video, std::ios::binary) << "x";
    shell::OpenFileRequest request{"Choisir une vidéo", {{"Vidéos", {"mp4"}}}, std::nullopt};
    const auto answer =
        ask([&](shell::PathChosen chosen) { dialogs_->open_file(request, std::move(chosen)); },
            [&] {
                HWND dialog = wait_for_dialog(L"Choisir une vidéo");
                if (!dialog) return;
                HWND name = name_box(dialog);
                // Sent, not posted, so the name is in the box before OK is pressed. The control
                // belongs to this process, so the pointer is usable as it is.
                if (name) SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(video.c_str()));
                press(dialog, IDOK);
            });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(platform::wide_from_utf8(**answer), video.wstring());
}

TEST_F(NativeDialogs, OpenStartsInTheGivenFolder) {
    const auto folder = scratch_.path() / L"dossier été";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / L"clip.mp4", std::ios::binary) << "x";
    // The last member is the folder to start in, as UTF-8. Its accents have to survive the
    // conversion as well.
    shell::OpenFileRequest request{
        "Choisir une vidéo", {{"Vidéos", {"mp4"}}}, platform::utf8_from_wide(folder.wstring())};
    // A bare name typed in the dialog is a file of the folder it shows.
    const auto answer =
        ask([&](shell::PathChosen chosen) { dialogs_->open_file(request, std::move(chosen)); },
            [&] {
                HWND dialog = wait_for_dialog(L"Choisir une vidéo");
                if (!dialog) return;
                HWND name = name_box(dialog);
                // Only the folder the dialog shows can complete this bare name, so the full path
                // checked below proves where the dialog started.
                if (name) SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"clip.mp4"));
                press(dialog, IDOK);
            });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(platform::wide_from_utf8(**answer), (folder / L"clip.mp4").wstring());
}

// Nothing is typed in either round: pressing OK alone must give the default path back, folder and
// name.
TEST_F(NativeDialogs, SaveStartsAtTheDefaultPathAndAsksBeforeReplacing) {
    const auto target = scratch_.path() / L"animation.gif";
    shell::SaveFileRequest request{platform::utf8_from_wide(target.wstring()), {{"GIF", {"gif"}}}};
    const auto first = ask([&](shell::PathChosen chosen) { dialogs_->save_file(request, std::move(chosen)); },
                           [] {
                               // The request has no title of its own, so the dialog is recognised
                               // by this one.
                               HWND dialog = wait_for_dialog(L"Enregistrer sous");
                               if (dialog) press(dialog, IDOK);
                           });
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(platform::wide_from_utf8(**first), target.wstring());

    // The file exists now: the dialog asks, and "Yes" keeps the choice.
    std::ofstream(target, std::ios::binary) << "old";
    // Written by the user thread and read by the main one.
    std::atomic<bool> asked{false};
    const auto second =
        ask([&](shell::PathChosen chosen) { dialogs_->save_file(request, std::move(chosen)); },
            [&] {
                HWND dialog = wait_for_dialog(L"Enregistrer sous");
                if (!dialog) return;
                press(dialog, IDOK);
                // The prompt is looked for by its owner, the save dialog, so that the save dialog
                // itself is not taken for it.
                HWND prompt = wait_for_dialog(L"", dialog);
                if (!prompt) return;
                asked = true;
                press(prompt, IDYES);
            });
    ASSERT_TRUE(second.has_value()) << second.error();
    // Without this check, a dialog that replaced the file without asking would pass, since the
    // path answered is the same.
    EXPECT_TRUE(asked);
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(platform::wide_from_utf8(**second), target.wstring());
}

// Runs the thread's messages until `done` or about 30 s.
bool pump_until(const std::function<bool()>& done) {
    for (int round = 0; round < 3000 && !done(); ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Asks again so as not to sleep once the messages just handled brought the answer.
        if (!done()) Sleep(10);
    }
    return done();
}

// Explorer shows the folder in a window of its own, which is closed here: it would otherwise outlive the
// test holding its output open.
void close_explorer_on(const std::wstring& folder) {
    HWND window = nullptr;
    for (int round = 0; round < 600 && !window; ++round) {
        // The window is found by its title, the folder's bare name. The scratch folder's random
        // name keeps it apart from other windows.
        window = FindWindowW(nullptr, folder.c_str());
        if (!window) Sleep(50);
    }
    ASSERT_NE(window, nullptr) << "no Explorer window on the folder";
    DWORD explorer = 0;
    GetWindowThreadProcessId(window, &explorer);
    EXPECT_NE(explorer, GetCurrentProcessId());
    // Opened before the window is asked to close, so the handle still means this process even if
    // it ends at once. Waiting needs SYNCHRONIZE, and ending it by force PROCESS_TERMINATE.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, explorer)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        // Five seconds to close by itself, then it is ended.
        if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) TerminateProcess(process, 0);
        CloseHandle(process);
    }
}

TEST(NativeOpener, RevealsAnExistingFileAndRefusesAMissingOne) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    zafro::testing::Scratch scratch;
    const auto file = scratch.path() / L"résultat.gif";
    std::ofstream(file, std::ios::binary) << "GIF89a";
    auto opener = shell::native_opener();
    // The outer optional says whether the answer came, the expected inside it whether the file was
    // shown.
    std::optional<std::expected<void, std::string>> shown, missing;
    opener->reveal(platform::utf8_from_wide(file.wstring()), [&](auto done) { shown = done; });
    const std::string absent = platform::utf8_from_wide((scratch.path() / L"absent.gif").wstring());
    opener->reveal(absent, [&](auto done) { missing = done; });
    // Never inside the call (the web view's message handler): from the message loop, later.
    EXPECT_FALSE(shown.has_value());
    EXPECT_FALSE(missing.has_value());
    // Both requests are pending together, and one loop brings both answers.
    ASSERT_TRUE(pump_until([&] { return shown.has_value() && missing.has_value(); }));
    EXPECT_TRUE(shown->has_value()) << shown->error();
    ASSERT_FALSE(missing->has_value());
    // The message repeats the path exactly as it was passed in.
    EXPECT_EQ(missing->error(), "Fichier introuvable : " + absent);
    close_explorer_on(scratch.path().filename().wstring());
    OleUninitialize();
}

}  // namespace
