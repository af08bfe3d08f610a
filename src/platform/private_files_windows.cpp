/*
 * Makes the process's temporary folder on Windows, reads files back through checked handles, and
 * clears folders left by this run or another. One mutex-guarded record, shared by private_temp_dir
 * and remove_private_temp_dir, moves from no folder to a folder to removed, and no call here leads
 * back from removed. The other functions keep no state: they judge a path by its attributes, its
 * owner or an open handle, and report failure as false, nullopt or by doing nothing.
 */
#include <windows.h>

#include <mutex>
#include <random>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {
namespace {

// `path` is set only after the folder exists, so the destructor never touches a folder this
// process did not make. Once remove_private_temp_dir has reset it, the destructor has nothing left
// to do.
struct PrivateFolder {
    std::mutex lock;
    std::optional<std::filesystem::path> path;
    bool removed = false;
    ~PrivateFolder() {
        // Files still in it (a task cut short by the exit) are left for the next start-up's clean-up.
        if (path) RemoveDirectoryW(path->c_str());
    }
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
PrivateFolder& private_folder() {
    static PrivateFolder folder;
    return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_temp_dir() {
    PrivateFolder& folder = private_folder();
    std::lock_guard guard(folder.lock);
    if (folder.path) return *folder.path;
    if (folder.removed)
        return std::unexpected(std::string("dossier temporaire supprimé : l'application se ferme"));
    // The per-user temporary folder is the user's alone; CreateDirectoryW fails on any name already there,
    // so the folder we get is one we made.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // sizeof counts the closing NUL: 62 characters give 63, and minus 2 leaves 61, the last valid
    // index, as both bounds are inclusive.
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    DWORD error = ERROR_ALREADY_EXISTS;
    // Only a name collision earns another try; any other error ends the loop at once and is the
    // one reported. Starting from ERROR_ALREADY_EXISTS lets the first pass run.
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name = "zafro-gif-" + std::to_string(process_id()) + "-";
        for (int i = 0; i < 6; ++i) name += letters[pick(random)];
        const auto path = temp_dir() / name;
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            folder.path = path;
            return path;
        }
        error = GetLastError();
    }
    return std::unexpected("dossier temporaire impossible à créer : " + system_text(error));
}

void remove_private_temp_dir() {
    PrivateFolder& folder = private_folder();
    std::lock_guard guard(folder.lock);
    // Set before the test on `path`, so a quit that comes before the folder's first use also
    // blocks its creation. The lock is held through the deletion, so a concurrent private_temp_dir
    // waits and is then refused.
    folder.removed = true;
    if (!folder.path) return;
    remove_private_folder(*folder.path);
    folder.path.reset();
}

std::optional<std::string> read_identified_file(const std::filesystem::path& path, const FileIdentity& made) {
    // The reparse flag opens a link itself rather than its target. Full sharing lets the open
    // succeed while another handle still writes to the file or has it marked for deletion.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> bytes;
    // Both checks question the open handle, not the path, so swapping the file afterwards cannot
    // change what is read.
    if (GetFileType(file) == FILE_TYPE_DISK && identity_of(file) == made) {
        std::string data;
        char buffer[65536];
        DWORD got = 0;
        bool ok = true;
        // A successful read of 0 bytes is the end of the file. A failed read leaves `ok` false, so
        // partial data is dropped and the caller gets nullopt.
        while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0)
            data.append(buffer, got);
        if (ok) bytes = std::move(data);
    }
    CloseHandle(file);
    return bytes;
}

void remove_private_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so it must be ruled out before single bits
    // mean anything.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    std::error_code error;
    // `error` stops the listing, while `ignored` takes the failures on single entries, so one file
    // that cannot be deleted does not keep the rest.
    for (std::filesystem::directory_iterator entries(path, error), end; !error && entries != end;
         entries.increment(error)) {
        std::error_code ignored;
        // A link is removed itself; a folder inside is none of ours and stays (then so does this one).
        if (entries->is_symlink(ignored) || !entries->is_directory(ignored))
            std::filesystem::remove(entries->path(), ignored);
    }
    RemoveDirectoryW(path.c_str());
}

bool is_own_private_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && owned_by_user(path);
}

bool private_folder_in_use(const std::filesystem::path&) {
    return false;
}

bool is_own_regular_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
           owned_by_user(path);
}

std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> bytes;
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && identity_of(file) && GetFileSizeEx(file, &size) &&
        static_cast<std::uint64_t>(size.QuadPart) <= limit) {
        // One byte more than allowed reveals a file that grew after the size check: with a limit
        // of 100, a file now at 150 bytes fills all 101 and is refused.
        std::string data(limit + 1, '\0');
        DWORD got = 0;
        if (ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr) && got <= limit) {
            data.resize(got);
            bytes = std::move(data);
        }
    }
    CloseHandle(file);
    return bytes;
}

void remove_own_files_in(const std::filesystem::path& folder,
                         const std::function<bool(std::string_view name)>& matches) {
    if (!is_own_private_folder(folder)) return;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        // The view passed to `matches` points into this local string, so it is valid only during
        // the call.
        const auto name = entries->path().filename().u8string();
        if (matches(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())) &&
            is_own_regular_file(entries->path())) {
            std::error_code ignored;
            std::filesystem::remove(entries->path(), ignored);
        }
    }
    // Fails harmlessly when anything remains, which keeps a folder that still holds entries
    // `matches` turned down.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace zafro::platform
