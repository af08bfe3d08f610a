// The installer under wine, as a user without administrator rights runs it: a silent install (/S) puts the
// files, the Start-menu shortcut, "Open with" and the "Apps & features" entry in place; the program starts
// from there (wine has no WebView2 runtime: it shows that dialog); a silent uninstall leaves nothing. The
// installer's runtime detection, which only a page shows, is run alone from a test build of the same code.
// Needs a display (tools/test-windows.sh gives one).

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_text.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::platform::utf8_from_wide;

const wchar_t uninstall_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZAFRO GIF";
const wchar_t application_key[] = L"Software\\Classes\\Applications\\zafro-gif.exe";
const wchar_t progid_key[] = L"Software\\Classes\\ZafroGif.Media";

fs::path known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::optional<std::wstring> text_value(const std::wstring& key, const wchar_t* name) {
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}
std::optional<DWORD> number_value(const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}
bool key_exists(const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}
bool value_exists(const std::wstring& key, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// Runs `command` and answers its exit status (nullopt: it did not end within a minute).
std::optional<DWORD> run(std::wstring command, PROCESS_INFORMATION* keep = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::nullopt;
    if (keep) {
        *keep = process;
        return 0;
    }
    std::optional<DWORD> status;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = code;
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return status;
}

bool wait_until(const std::function<bool()>& done, int milliseconds = 60000) {
    for (int waited = 0; waited < milliseconds && !done(); waited += 100) Sleep(100);
    return done();
}

std::wstring texts_of(HWND dialog) {
    std::wstring texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) {
            wchar_t text[2048] = {};
            GetWindowTextW(child, text, 2048);
            *reinterpret_cast<std::wstring*>(data) += std::wstring(text) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

HWND dialog_of(DWORD process) {
    struct Search {
        DWORD process;
        HWND found = nullptr;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM data) {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t type[64] = {};
            GetClassNameW(window, type, 64);
            if (owner == search.process && IsWindowVisible(window) && std::wstring_view(type) == L"#32770") {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ZAFRO_INSTALLER)) << ZAFRO_INSTALLER;
        programs_ = known_folder(FOLDERID_UserProgramFiles);
        if (programs_.empty()) programs_ = known_folder(FOLDERID_LocalAppData) / "Programs";
        install_ = programs_ / L"ZAFRO GIF";
        shortcut_ = known_folder(FOLDERID_Programs) / L"ZAFRO GIF.lnk";
        data_ = known_folder(FOLDERID_LocalAppData) / L"com.zafro.gif";
        preferences_ = known_folder(FOLDERID_RoamingAppData) / L"zafro-gif";
        // Nothing of an earlier run may pass for this one's work.
        ASSERT_FALSE(fs::exists(install_)) << "already installed: " << utf8_from_wide(install_.wstring());
        ASSERT_FALSE(key_exists(uninstall_key));
    }
    void TearDown() override {
        // Whatever a failed check left behind goes, so the next run starts clean.
        if (fs::exists(install_ / "uninstall.exe")) {
            run(L"\"" + (install_ / "uninstall.exe").wstring() + L"\" /S");
            wait_until([&] { return !fs::exists(install_); }, 20000);
        }
        std::error_code ignored;
        fs::remove_all(install_, ignored);
        fs::remove(shortcut_, ignored);
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, application_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, progid_key);
    }

    fs::path programs_, install_, shortcut_, data_, preferences_;
};

TEST_F(Installer, InstallsPerUserStartsAndUninstallsWithoutATrace) {
    // A type another program also opens keeps its own entries after the uninstall.
    const std::wstring shared = L"Software\\Classes\\.mkv\\OpenWithProgids";
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, shared.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &other,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(other, L"Autre.Lecteur", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(other);

    ASSERT_EQ(run(L"\"" + fs::path(ZAFRO_INSTALLER).wstring() + L"\" /S"), 0u);

    // The files, beside each other as the program needs them.
    for (const wchar_t* file : {L"zafro-gif.exe", L"ffmpeg.exe", L"WebView2Loader.dll", L"uninstall.exe"})
        EXPECT_TRUE(fs::is_regular_file(install_ / file)) << utf8_from_wide(file);
    EXPECT_TRUE(fs::is_regular_file(shortcut_)) << utf8_from_wide(shortcut_.wstring());

    const std::wstring exe = (install_ / L"zafro-gif.exe").wstring();
    EXPECT_EQ(text_value(uninstall_key, L"DisplayName"), L"ZAFRO GIF");
    EXPECT_EQ(text_value(uninstall_key, L"DisplayVersion"), L"" ZAFRO_VERSION_TEXT);
    EXPECT_EQ(text_value(uninstall_key, L"Publisher"), L"zafro");
    EXPECT_EQ(text_value(uninstall_key, L"DisplayIcon"), exe + L",0");
    // Run in place, so that what they answer is the uninstall's own status.
    const std::wstring in_place = L" _?=" + install_.wstring();
    EXPECT_EQ(text_value(uninstall_key, L"UninstallString"),
              L"\"" + (install_ / L"uninstall.exe").wstring() + L"\"" + in_place);
    const auto quiet = text_value(uninstall_key, L"QuietUninstallString");
    EXPECT_EQ(quiet, L"\"" + (install_ / L"uninstall.exe").wstring() + L"\" /S" + in_place);
    EXPECT_GT(number_value(uninstall_key, L"EstimatedSize").value_or(0),
              1000u);  // KiB: ffmpeg.exe alone is more
    EXPECT_EQ(number_value(uninstall_key, L"NoModify"), 1u);
    EXPECT_EQ(number_value(uninstall_key, L"NoRepair"), 1u);

    const std::wstring command = L"\"" + exe + L"\" \"%1\"";
    EXPECT_EQ(text_value(std::wstring(application_key) + L"\\shell\\open\\command", nullptr), command);
    EXPECT_EQ(text_value(std::wstring(progid_key) + L"\\shell\\open\\command", nullptr), command);
    // .ts is also TypeScript's and Qt's: not offered (the program's own dialog still opens MPEG-TS).
    EXPECT_FALSE(value_exists(std::wstring(application_key) + L"\\SupportedTypes", L".ts"));
    EXPECT_FALSE(value_exists(L"Software\\Classes\\.ts\\OpenWithProgids", L"ZafroGif.Media"));
    for (const wchar_t* type :
         {L".mp4", L".mov", L".mkv", L".webm", L".avi", L".mts", L".wmv", L".ogv", L".gif", L".apng"}) {
        EXPECT_TRUE(value_exists(std::wstring(application_key) + L"\\SupportedTypes", type))
            << utf8_from_wide(type);
        EXPECT_TRUE(value_exists(L"Software\\Classes\\" + std::wstring(type) + L"\\OpenWithProgids",
                                 L"ZafroGif.Media"))
            << utf8_from_wide(type);
    }

    // Started from where it was installed: wine has no runtime, which the program explains, then fails.
    PROCESS_INFORMATION started{};
    ASSERT_EQ(run(L"\"" + exe + L"\"", &started), 0u);
    HWND dialog = nullptr;
    EXPECT_TRUE(wait_until([&] { return (dialog = dialog_of(started.dwProcessId)) != nullptr; }));
    if (dialog) {
        EXPECT_NE(texts_of(dialog).find(L"Le runtime Microsoft Edge WebView2 est nécessaire"),
                  std::wstring::npos);
        // While it runs, neither an installation over it nor the uninstaller touches its files.
        EXPECT_EQ(run(L"\"" + fs::path(ZAFRO_INSTALLER).wstring() + L"\" /S"), 2u);
        // The refusal is the status a managed uninstall sees, through the registered command.
        EXPECT_EQ(run(quiet.value_or(L"")), 2u);
        // Started by hand, NSIS's copy of itself in the temporary folder refuses too.
        EXPECT_EQ(run(L"\"" + (install_ / L"uninstall.exe").wstring() + L"\" /S"), 0u);
        Sleep(5000);  // that copy would be done by now
        EXPECT_TRUE(fs::is_regular_file(install_ / L"zafro-gif.exe"));
        EXPECT_TRUE(fs::is_regular_file(install_ / L"ffmpeg.exe"));
        EXPECT_TRUE(key_exists(uninstall_key));
        EXPECT_TRUE(fs::is_regular_file(shortcut_));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
    if (WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 99);
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    EXPECT_EQ(status, 1u);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);

    // As if the program had run with a runtime: its web view's data is removed with it.
    fs::create_directories(data_ / L"EBWebView" / L"Default");
    std::ofstream(data_ / L"EBWebView" / L"Default" / L"Preferences") << "{}";
    // And the settings it remembered.
    fs::create_directories(preferences_);
    std::ofstream(preferences_ / L"preferences.json") << R"({"version":1,"preferences":{}})";

    // WebView2's processes still hold a file of its data folder for a moment after the program ended.
    const auto held = data_ / L"EBWebView" / L"lockfile";
    HANDLE lock =
        CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    std::thread release([lock] {
        Sleep(3000);
        CloseHandle(lock);
    });

    // The registered command works in place and ends with the uninstall; the uninstaller itself and its
    // folder go a moment later.
    ASSERT_EQ(run(quiet.value_or(L"")), 0u);
    release.join();
    EXPECT_FALSE(key_exists(uninstall_key));
    EXPECT_FALSE(fs::exists(install_ / L"zafro-gif.exe"));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(install_); }));
    EXPECT_FALSE(fs::exists(install_));
    EXPECT_FALSE(fs::exists(shortcut_));
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_FALSE(fs::exists(preferences_));
    EXPECT_FALSE(key_exists(uninstall_key));
    EXPECT_FALSE(key_exists(application_key));
    EXPECT_FALSE(key_exists(progid_key));
    EXPECT_FALSE(key_exists(L"Software\\Classes\\.mp4"));
    EXPECT_FALSE(key_exists(L"Software\\Classes\\.gif\\OpenWithProgids"));
    EXPECT_FALSE(value_exists(shared, L"ZafroGif.Media"));
    EXPECT_TRUE(value_exists(shared, L"Autre.Lecteur"));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.mkv");
}

// The runtime's EdgeUpdate entries as the documentation gives them: per machine (in the 32-bit view of a
// 64-bit system), then per user.
const wchar_t runtime_client[] = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct RuntimeKey {
    HKEY root;
    std::wstring path;
    REGSAM view;
};
const RuntimeKey machine_key{HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + runtime_client,
                             KEY_WOW64_64KEY};
const RuntimeKey user_key{HKEY_CURRENT_USER, std::wstring(L"Software\\") + runtime_client, 0};

bool runtime_key_exists(const RuntimeKey& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ | key.view, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}
void set_runtime_version(const RuntimeKey& key, const std::optional<std::wstring>& version) {
    RegDeleteKeyExW(key.root, key.path.c_str(), key.view, 0);
    if (!version) return;
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_WRITE | key.view, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    const auto bytes = static_cast<DWORD>((version->size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(
        RegSetValueExW(created, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version->c_str()), bytes),
        ERROR_SUCCESS);
    RegCloseKey(created);
}

struct DetectionCase {
    const char* name;
    std::optional<std::wstring> machine, user;  // pv of each entry; nullopt: no entry
    std::string found;                          // empty: the runtime is missing, and the page is shown
};
void PrintTo(const DetectionCase& c, std::ostream* out) {
    *out << c.name;
}
class RuntimeDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(RuntimeDetection, ReadsTheDocumentedKeys) {
    // Only where neither entry exists: a machine with a real runtime keeps its own.
    if (runtime_key_exists(machine_key) || runtime_key_exists(user_key))
        GTEST_SKIP() << "a WebView2 runtime is registered here";
    struct Clean {
        ~Clean() {
            RegDeleteKeyExW(machine_key.root, machine_key.path.c_str(), machine_key.view, 0);
            RegDeleteKeyExW(user_key.root, user_key.path.c_str(), user_key.view, 0);
        }
    } clean;
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(set_runtime_version(machine_key, c.machine));
    ASSERT_NO_FATAL_FAILURE(set_runtime_version(user_key, c.user));

    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    const fs::path answer = fs::path(temporary) / (std::string("zafro-webview2-") + c.name + ".txt");
    std::error_code ignored;
    fs::remove(answer, ignored);
    ASSERT_EQ(run(L"\"" + fs::path(ZAFRO_DETECTION).wstring() + L"\" /OUT=" + answer.wstring()), 0u);
    std::ifstream file(answer, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << "no answer";
    const std::string found{std::istreambuf_iterator<char>(file), {}};
    file.close();
    fs::remove(answer, ignored);
    EXPECT_EQ(found, c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeDetection,
    ::testing::Values(DetectionCase{"Absent", std::nullopt, std::nullopt, ""},
                      DetectionCase{"PerMachine", L"120.0.2210.91", std::nullopt, "120.0.2210.91"},
                      DetectionCase{"PerUser", std::nullopt, L"119.0.2151.58", "119.0.2151.58"},
                      DetectionCase{"MachineFirst", L"120.0.2210.91", L"119.0.2151.58", "120.0.2210.91"},
                      // 0.0.0.0 is what a removed runtime leaves: absent, and the other entry is read.
                      DetectionCase{"RemovedPerMachine", L"0.0.0.0", L"119.0.2151.58", "119.0.2151.58"},
                      DetectionCase{"RemovedEverywhere", L"0.0.0.0", L"0.0.0.0", ""},
                      DetectionCase{"EmptyPerMachine", L"", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
