/*
 * Does the file work of the platform layer through Win32 calls. Identity and version both come
 * from an opened handle, and ownership is decided by comparing a security descriptor's owner with
 * the user in the process token. The checks on links and folders answer no when the system cannot
 * tell. Replacing a file waits out programs that hold it briefly, and the error texts are chosen
 * here so that a user can act on them.
 */
#include <aclapi.h>
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"

namespace zafro::platform {

// FFmpeg's words for the causes a user can act on, so that a failure to make the output reads like FFmpeg's
// own.
std::string cause_text(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_WRITE_PROTECT:
            return "Read-only file system";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        default:
            return system_text(error);
    }
}

namespace {

// Backup semantics opens folders too; no access right is needed to read what the handle tells.
std::optional<BY_HANDLE_FILE_INFORMATION> handle_information(const std::filesystem::path& path) {
    // Sharing everything keeps this brief look from blocking other programs, and it works on files
    // they hold open for writing. Links are followed, since the flag that opens a reparse point
    // itself is not given.
    HANDLE file = CreateFileW(long_path(path.native()).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return info;
}

// Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 5
// give 4294967301.
std::uint64_t joined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    const auto info = handle_information(path);
    if (!info) return std::nullopt;
    return FileIdentity{info->dwVolumeSerialNumber, joined(info->nFileIndexHigh, info->nFileIndexLow)};
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
    const auto info = handle_information(path);
    if (!info) return std::nullopt;
    return FileVersion{
        FileIdentity{info->dwVolumeSerialNumber, joined(info->nFileIndexHigh, info->nFileIndexLow)},
        joined(info->nFileSizeHigh, info->nFileSizeLow),
        static_cast<std::int64_t>(
            joined(info->ftLastWriteTime.dwHighDateTime, info->ftLastWriteTime.dwLowDateTime))};
}

// Unlike file_identity, this answers only for a plain file: a folder or a reparse point behind the
// handle gives nullopt.
std::optional<FileIdentity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Both kinds: the per-user temporary folder already keeps our own files from other users.
std::expected<FileIdentity, std::string> create_new_file(const std::filesystem::path& path, NewFile) {
    const std::wstring where = long_path(path.native());
    // CREATE_NEW checks for the name and creates it in one step, so an existing entry fails and is
    // never truncated. The identity is then read from this same handle, not by opening the path
    // again.
    HANDLE file =
        CreateFileW(where.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(cause_text(GetLastError()));
    const auto identity = identity_of(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!identity) {
        DeleteFileW(where.c_str());
        return std::unexpected(cause_text(error));
    }
    return *identity;
}

namespace {

// Compares `owner` with the token's user only, not with the groups the token lists. If the token
// cannot be opened or read, the answer is false.
bool is_user(PSID owner) {
    bool ours = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This first call has no buffer and is expected to fail; it only reports the size needed.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size);
        // The SID inside TOKEN_USER points into `user`, so the buffer must live until EqualSid has
        // run.
        if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
            ours = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        CloseHandle(token);
    }
    return ours;
}

// True when everyone, every signed-in user or the Users group may add or remove names in the folder.
bool open_to_others(PACL dacl) {
    if (dacl == nullptr) return true;  // no list: anyone may do anything
    for (const WELL_KNOWN_SID_TYPE kind : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid}) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        // Set anew for each kind, because CreateWellKnownSid takes the buffer size here and
        // replaces it with the length it wrote.
        DWORD size = sizeof sid;
        // Here and below, a failed query counts as open, so that an unreadable list never lets a
        // link be followed.
        if (!CreateWellKnownSid(kind, nullptr, sid, &size)) return true;
        TRUSTEE_W trustee{};
        BuildTrusteeWithSidW(&trustee, sid);
        ACCESS_MASK rights = 0;
        if (GetEffectiveRightsFromAclW(dacl, &trustee, &rights) != ERROR_SUCCESS) return true;
        // WRITE_DAC and WRITE_OWNER count as well, since whoever holds them can grant themselves
        // the other rights.
        if (rights &
            (FILE_ADD_FILE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL))
            return true;
    }
    return false;
}

}  // namespace

bool owned_by_user(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // `owner` points into `descriptor`, so it must be compared before the descriptor is freed.
    const bool ours = is_user(owner);
    LocalFree(descriptor);
    return ours;
}

bool may_follow_link(const std::filesystem::path& link) {
    // The reparse point itself, never what it names.
    HANDLE handle =
        CreateFileW(long_path(link.native()).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The order matters: is_user runs only once `owner` has been filled in, and `descriptor` stays
    // null if an earlier test fails, hence the check before freeing it.
    bool ours = GetFileInformationByHandle(handle, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) == ERROR_SUCCESS &&
                is_user(owner);
    if (descriptor) LocalFree(descriptor);
    CloseHandle(handle);
    if (!ours) return false;
    const std::filesystem::path parent = link.parent_path();
    PSID folder_owner = nullptr;
    PACL dacl = nullptr;
    descriptor = nullptr;
    if (GetNamedSecurityInfoW(parent.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &folder_owner, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // Both the owner and the list lie inside `descriptor`, which is freed only after they have
    // been used. The folder must belong to the user and also be closed to the broad groups.
    ours = is_user(folder_owner) && !open_to_others(dacl);
    LocalFree(descriptor);
    return ours;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    const std::wstring source = long_path(from.native()), target = long_path(to.native());
    // An antivirus scan, the indexer or a viewer lets go within moments; OneDrive uploading the old file
    // may take seconds: tried again for some five seconds before the failure is told.
    constexpr int retries = 50;
    for (int attempt = 0;; ++attempt) {
        // Without the flag that allows copying, a move to another volume fails instead of turning
        // into a slow copy that others could see half done. Write-through holds the return until
        // the move has reached the disk.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        // Only errors that a waiting program can clear are retried; others, such as a missing
        // source, are told at once.
        if (!held) return std::unexpected(system_text(error));
        // Attempts run from 0 to 50: 51 moves with 50 pauses of 100 ms between them, about five
        // seconds plus the time of the calls.
        if (attempt == retries) return std::unexpected(held_file_text(to));
        Sleep(100);
    }
}

// Shows only the last part of the path, converted to UTF-8 like the rest of the message.
std::string held_file_text(const std::filesystem::path& file) {
    return "Le fichier « " + utf8_from_wide(file.filename().native()) +
           " » est ouvert par un autre programme (OneDrive, un antivirus, une visionneuse…) : fermez-le ou "
           "attendez la fin de sa synchronisation, puis réessayez.";
}

namespace {

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// `path` is `folder` or inside it, as Windows compares names (case aside).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Normalising is purely textual: it resolves dots and unifies separators without touching the
    // disk, so links are not resolved.
    const std::wstring inner = lower(path.lexically_normal().native());
    std::wstring outer = lower(folder.lexically_normal().native());
    while (!outer.empty() && outer.back() == L'\\') outer.pop_back();
    // The character after the prefix must be a separator, or "documents2" would count as inside
    // "documents". Trailing backslashes were dropped above so that this position is right, and an
    // empty folder matches nothing.
    return !outer.empty() && inner.starts_with(outer) &&
           (inner.size() == outer.size() || inner[outer.size()] == L'\\');
}

}  // namespace

// Adds a hint to the plain cause only when access was denied and `folder` lies in one of the
// listed user folders. The hint says "may" because the error code is the same for ordinary missing
// permissions.
std::string folder_refusal_text(const std::filesystem::path& folder, DWORD error) {
    const std::string cause = cause_text(error);
    if (error != ERROR_ACCESS_DENIED) return cause;
    for (const KNOWNFOLDERID* id : {&FOLDERID_Documents, &FOLDERID_Pictures, &FOLDERID_Videos,
                                    &FOLDERID_Music, &FOLDERID_Desktop, &FOLDERID_Favorites}) {
        PWSTR known = nullptr;
        const bool found = SUCCEEDED(SHGetKnownFolderPath(*id, 0, nullptr, &known)) && known != nullptr;
        // Worked out before the string is freed, because is_within reads it.
        const bool inside = found && is_within(folder, known);
        // Called whether or not the look-up succeeded; CoTaskMemFree accepts null.
        CoTaskMemFree(known);
        if (inside) return cause + " (Controlled folder access may protect this folder)";
    }
    return cause;
}

}  // namespace zafro::platform
