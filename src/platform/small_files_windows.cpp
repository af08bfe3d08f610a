/*
 * Reads and replaces small files through Win32 calls. The read opens the path once and takes
 * attributes, size and bytes from that one handle, so they describe the same file. The write fills
 * a new hidden-by-dot neighbour, flushes and closes it, then moves it over the target; when a step
 * fails, the neighbour is deleted and the system's text returned.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/small_files.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {

std::expected<std::string, SmallFileRefusal> read_small_file(const std::filesystem::path& path,
                                                             std::size_t limit) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, and refused below.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing parent folder counts as a missing file too.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::unexpected(SmallFileRefusal::missing);
        return std::unexpected(SmallFileRefusal::unreadable);
    }
    // Starts as a value, so append works below and an empty file gives an empty string rather than
    // an error.
    std::expected<std::string, SmallFileRefusal> result = std::string();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        result = std::unexpected(SmallFileRefusal::unreadable);
    } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
               GetFileType(file) != FILE_TYPE_DISK) {
        result = std::unexpected(SmallFileRefusal::not_regular);
    } else if ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > limit) {
        result = std::unexpected(SmallFileRefusal::too_large);
    } else {
        char buffer[8192];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
                result = std::unexpected(SmallFileRefusal::unreadable);
                break;
            }
            if (got == 0) break;
            result->append(buffer, got);
            // The file may have grown since its size was taken, as others may hold it open for
            // writing; the cap is therefore applied again after each append.
            if (result->size() > limit) {
                result = std::unexpected(SmallFileRefusal::too_large);
                break;
            }
        }
    }
    CloseHandle(file);
    return result;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
    const auto folder = path.parent_path();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return std::unexpected(made.message());

    static std::atomic<unsigned> counter{0};
    const auto temp =
        folder / (L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(counter++) + L".tmp");
    HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(system_text(GetLastError()));
    bool written = true;
    while (written && !bytes.empty()) {
        DWORD put = 0;
        // WriteFile takes a 32-bit count, so the bytes go in pieces of at most 1 MiB: 2.5 MiB
        // takes pieces of 1, 1 and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        written = WriteFile(file, bytes.data(), chunk, &put, nullptr) != 0;
        bytes.remove_prefix(put);
    }
    written = written && FlushFileBuffers(file) != 0;
    // Read before CloseHandle and DeleteFileW can replace it; it means something only when
    // `written` is false.
    const DWORD error = GetLastError();
    // Closed before the move: the handle was opened without sharing, which would block renaming
    // the file.
    CloseHandle(file);
    if (!written) {
        DeleteFileW(temp.c_str());
        return std::unexpected(system_text(error));
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD move_error = GetLastError();
        DeleteFileW(temp.c_str());
        return std::unexpected(system_text(move_error));
    }
    return {};
}

}  // namespace zafro::platform
