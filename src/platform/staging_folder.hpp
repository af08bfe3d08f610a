#pragma once
// A folder for us alone inside a folder others may write to, where a new file is written, checked, flushed
// to disk and then moved out in one step. Backends: staging_folder_posix.cpp, staging_folder_windows.cpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zafro::platform {

// An open file of the folder, read from its start.
class StagedReader {
  public:
    StagedReader(StagedReader&& other) noexcept;
    StagedReader& operator=(StagedReader&&) = delete;
    ~StagedReader();
    // The count read, 0 at the end, -1 on a failure.
    std::ptrdiff_t read(std::span<char> into);
    // Errors: the system's text.
    std::expected<void, std::string> flush_to_disk();

  private:
    friend class StagingFolder;
    explicit StagedReader(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

class StagingFolder {
  public:
    // Makes "<prefix>XXXXXX" (six random letters or digits, retried while the name is taken) in `parent`,
    // for us alone (0700 on POSIX). Errors: the system's text in FFmpeg's words for the causes a user can
    // act on.
    static std::expected<StagingFolder, std::string> make(const std::filesystem::path& parent,
                                                          std::string_view prefix);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    // Removes what is left in the folder, then the folder.
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }

    // A path by which another process reaches `name` in this very folder, even once someone renamed it and
    // put a folder of their own in its place (Linux: through our open descriptor under /proc).
    std::filesystem::path entry_path(std::string_view name) const;

    // Makes the empty file `name`, which must not exist. Errors: the system's text as create_new_file's.
    std::expected<void, std::string> create(std::string_view name) const;

    // Opens `name` when it is a regular file (never through a link). Errors: the system's text.
    std::expected<StagedReader, std::string> open(std::string_view name) const;

    // Puts `name` in the place of `to` in one step, then flushes `to`'s folder. `to`'s folder must still be
    // the one this folder was made in (else "No such file or directory"), and the move is relative to that
    // folder as opened, never to where its path leads. Errors: the system's text.
    std::expected<void, std::string> move_out(std::string_view name, const std::filesystem::path& to) const;

  private:
    StagingFolder(std::filesystem::path path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}
    std::filesystem::path path_;
    std::intptr_t handle_;       // POSIX: the folder's descriptor; Windows: 0 while it exists
    std::intptr_t parent_ = -1;  // the parent's descriptor (POSIX) or handle (Windows)
    std::string name_;
};

}  // namespace zafro::platform
