/*
 * Works on a staging folder by its path, while a handle on the parent lets move_out() check that
 * the destination's folder is still the same one. In a StagingFolder, handle_ is only a marker: 0
 * while the object owns a folder, -1 once moved from. In a StagedReader it is a real file handle.
 * make() gives the parent's handle to the object, whose destructor deletes the files left, then
 * the folder, then closes that handle.
 */
#include <windows.h>

#include <random>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "platform/staging_folder.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {
namespace {

HANDLE file_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Going through u8string makes the path read the bytes as UTF-8 instead of the active code page:
// C3 A9 becomes the single character U+00E9.
std::wstring wide_name(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end())).native();
}

}  // namespace

// INVALID_HANDLE_VALUE marks the emptied reader, so only the new owner closes the file.
StagedReader::StagedReader(StagedReader&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {}

StagedReader::~StagedReader() {
    if (file_handle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(file_handle(handle_));
}

std::ptrdiff_t StagedReader::read(std::span<char> into) {
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a call asks for at most 1 << 30 bytes: a span of 5 GiB gets 1
    // GiB at most, and the caller must loop until 0.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    // At the end of a file ReadFile succeeds with a count of 0, which sets the end apart from a
    // failure.
    if (!ReadFile(file_handle(handle_), into.data(), wanted, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::expected<void, std::string> StagedReader::flush_to_disk() {
    if (!FlushFileBuffers(file_handle(handle_))) return std::unexpected(system_text(GetLastError()));
    return {};
}

std::expected<StagingFolder, std::string> StagingFolder::make(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
    // The folder as it is now: the finished file goes into it even once its name leads elsewhere. Shared
    // for delete, so the user may still rename or move it meanwhile.
    HANDLE folder =
        CreateFileW(long_path(parent.native()).c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return std::unexpected(cause_text(GetLastError()));
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    // Set to the "taken" error only to enter the loop; a different error ends it, and so does the
    // hundredth taken name.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += letters[pick(random)];
        auto path = parent / wide_name(name);
        // CreateDirectoryW fails on an existing name, so success means this call made the folder.
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
            StagingFolder made(std::move(path), 0);
            // The handle now belongs to `made`; the CloseHandle after the loop is reached only
            // when no folder was made.
            made.parent_ = reinterpret_cast<std::intptr_t>(folder);
            return made;
        }
        error = GetLastError();
    }
    CloseHandle(folder);
    return std::unexpected(folder_refusal_text(parent, error));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      parent_(std::exchange(other.parent_, -1)),
      name_(std::move(other.name_)) {}

StagingFolder::~StagingFolder() {
    // A moved-from object must stop here, or it would delete by a path that is no longer its own.
    if (handle_ < 0) return;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(path_, error), end; !error && entries != end;
         entries.increment(error)) {
        // Failures on single entries go to `ignored`, so one file that cannot be removed does not
        // stop the others; `error` follows the listing itself.
        std::error_code ignored;
        // is_directory follows links, so links are tested first: a link to a folder is removed as
        // a link and its target stays untouched. Real subfolders are skipped.
        if (entries->is_symlink(ignored) || !entries->is_directory(ignored))
            std::filesystem::remove(entries->path(), ignored);
    }
    RemoveDirectoryW(path_.c_str());
    if (parent_ != -1) CloseHandle(file_handle(parent_));
}

std::filesystem::path StagingFolder::entry_path(std::string_view name) const {
    return path_ / wide_name(name);
}

std::expected<void, std::string> StagingFolder::create(std::string_view name) const {
    auto made = create_new_file(entry_path(name));
    if (!made) return std::unexpected(made.error());
    return {};
}

std::expected<StagedReader, std::string> StagingFolder::open(std::string_view name) const {
    // Write access too: FlushFileBuffers needs it.
    HANDLE file = CreateFileW(entry_path(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(system_text(GetLastError()));
    // The reader owns the handle from here, so a refusal by identity_of also closes it.
    StagedReader reader(reinterpret_cast<std::intptr_t>(file));
    if (!identity_of(file)) return std::unexpected(system_text(ERROR_INVALID_PARAMETER));
    return reader;
}

std::expected<void, std::string> StagingFolder::move_out(std::string_view name,
                                                         const std::filesystem::path& to) const {
    // `to`'s folder must still be the one opened at the start. Windows refuses to rename a folder while a
    // file in it is open, so it cannot be swapped between this check and the move.
    BY_HANDLE_FILE_INFORMATION opened{};
    // The volume's serial number and the file index identify the folder whatever path leads to it.
    // The index comes in two halves, widened to 64 bits before the shift: high 1 and low 2 give
    // 4294967298.
    const auto named = file_identity(to.parent_path());
    if (!GetFileInformationByHandle(file_handle(parent_), &opened) || !named ||
        *named !=
            FileIdentity{opened.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(opened.nFileIndexHigh) << 32) | opened.nFileIndexLow})
        return std::unexpected(cause_text(ERROR_PATH_NOT_FOUND));
    return replace_file(entry_path(name), to);
}

}  // namespace zafro::platform
