/*
 * Answers where things are through the Win32 API, and converts paths between UTF-16 and the UTF-8
 * text used elsewhere. The queries with no fixed length grow a buffer until the answer fits, with
 * a bound so that the loop ends. Lookups that fail either return an error text or, for the
 * temporary folder, fall back to another choice.
 */
#include <windows.h>

#include <string_view>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {

std::expected<std::filesystem::path, std::string> executable_dir() {
    // The path may be longer than MAX_PATH; grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // On truncation this returns the full buffer size, not the size needed, so only a length
        // below the size proves that the path is whole.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::unexpected("emplacement de l'exécutable introuvable : " +
                                   system_text(GetLastError()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        // Doubling from 260 reaches 33280 on the seventh growth; a path that does not fit even
        // then is given up.
        if (buffer.size() >= 32768)
            return std::unexpected("emplacement de l'exécutable introuvable : " +
                                   system_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    // When the buffer is too small the result is the size needed, which is above MAX_PATH + 1, and
    // the buffer must not be read.
    if (length == 0 || length > MAX_PATH + 1) {
        std::error_code error;
        auto dir = std::filesystem::temp_directory_path(error);
        return error ? std::filesystem::path(L"C:\\Windows\\Temp") : dir;
    }
    // Here "C:\Temp\" becomes "C:\Temp", while "C:\" keeps its separator: without it, "C:" would
    // mean the current folder of that drive.
    std::wstring_view dir(buffer, length);
    // GetTempPathW ends with a separator; keep it only for a drive root such as "C:\".
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.remove_suffix(1);
    return std::filesystem::path(dir);
}

std::int64_t process_id() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool process_is_running(std::int64_t pid) {
    // Process ids are 32-bit here. Without the upper bound the cast below would wrap, and
    // 4294967297 would ask about process 1.
    if (pid <= 0 || pid > 0xFFFFFFFFll) return false;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Denied means it exists but belongs to someone we may not look at: still running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    // STILL_ACTIVE is also a possible exit code; the handle's state settles it.
    if (running) running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::expected<std::filesystem::path, std::string> config_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(L"APPDATA", buffer.data(), static_cast<DWORD>(buffer.size()));
        // An unset variable and an empty one both give 0, and both count as unknown.
        if (length == 0) return std::unexpected(std::string("dossier APPDATA inconnu"));
        // When it fits, the length leaves out the terminating null; otherwise it is the size
        // needed with the null, so resizing to it lets the next try succeed unless the value has
        // grown.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32768) return std::unexpected(std::string("dossier APPDATA trop long"));
        buffer.resize(length);
    }
    std::filesystem::path dir(buffer);
    // A relative value would make the folder depend on the working directory.
    if (!dir.is_absolute()) return std::unexpected(std::string("dossier APPDATA non absolu"));
    return dir;
}

std::string executable_suffix() {
    return ".exe";
}

std::string path_text(const std::filesystem::path& path) {
    return utf8_from_wide(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(wide_from_utf8(text));
}

}  // namespace zafro::platform
