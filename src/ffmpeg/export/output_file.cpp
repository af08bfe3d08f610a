#include "ffmpeg/export/output_file.hpp"

#include <charconv>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "ffmpeg/export/texts.hpp"
#include "ffmpeg/run/numbers.hpp"
#include "ffmpeg/run/runner.hpp"
#include "image/animation_check.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace zafro::ffmpeg {
namespace {

namespace fs = std::filesystem;

// Below this much room a cut-short file is taken for a full disk: FFmpeg writes in blocks of 32 KiB.
constexpr std::uintmax_t full_disk_room = 1024 * 1024;

std::string name_text(const fs::path& path) {
    const auto name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool animation_extension(std::string_view extension) {
    const std::string lower = lower_ascii(extension);
    return lower == ".gif" || lower == ".png" || lower == ".apng";
}

std::optional<std::string_view> refused_extension(const core::ExportOptions& options, const fs::path& path) {
    const std::string extension = lower_ascii(name_text(path.extension()));
    if (options.format == core::ExportFormat::gif) {
        if (extension != ".gif") return gif_extension_text;
    } else if (extension != ".png" && extension != ".apng") {
        return png_extension_text;
    }
    return std::nullopt;
}

// Where the chain of links at `link` ends, when every link in it may be followed. nullopt: a link another
// user planted or could swap, or a chain too long.
std::optional<fs::path> chain_end(const fs::path& link) {
    std::error_code error;
    fs::path target = link;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(target, error)); ++hops) {
        if (hops == 40 || !platform::may_follow_link(target)) return std::nullopt;
        const fs::path next = fs::read_symlink(target, error);
        if (error) return std::nullopt;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The file a link at the destination finally names, when writing there is what the user means: one of
// their own animations, or a new file in a folder of theirs. nullopt: refuse.
std::optional<fs::path> followed_link(const core::ExportOptions& options, const fs::path& link) {
    std::error_code error;
    fs::path target = fs::canonical(link, error);
    if (!error) {
        if (!fs::is_regular_file(fs::symlink_status(target, error)) || !platform::owned_by_user(target) ||
            refused_extension(options, target))
            return std::nullopt;
        return target;
    }
    // A link to nothing yet: the file it names would be made, so its folder must be the user's.
    auto end = chain_end(link);
    if (!end) return std::nullopt;
    target = std::move(*end);
    if (fs::exists(fs::symlink_status(target, error))) return std::nullopt;
    target = fs::canonical(target.parent_path(), error) / target.filename();
    if (error) return std::nullopt;
    if (!fs::is_directory(fs::symlink_status(target.parent_path(), error)) ||
        !platform::owned_by_user(target.parent_path()) || refused_extension(options, target))
        return std::nullopt;
    return target;
}

// The private folders this process has not finished with, mirrored in a journal file in our temporary
// folder so that the next start can remove them if we die first.
class Journal {
  public:
    // False once a quit discarded every folder: no new one may be left behind.
    bool add(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        pending_.insert(platform::path_text(folder));
        write();
        return true;
    }
    // Runs `step` under the lock unless a quit came first; answers whether it ran. The quit waits for a
    // step under way, so a file is either put in place whole or never.
    bool unless_closing(const std::function<void()>& step) {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        step();
        return true;
    }
    void discard_all() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (const auto& line : pending_)
            platform::remove_own_files_in(platform::path_from_text(line), is_staged_file_name);
        pending_.clear();
        write();
    }
    void remove(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        pending_.erase(platform::path_text(folder));
        write();
    }

  private:
    // Called with the lock held.
    void write() {
        if (pending_.empty()) {
            if (file_) remove_temp_file(*file_);
            file_.reset();
            return;
        }
        if (!file_) {
            auto path = temp_file_path(journal_suffix);
            if (!path) return;  // without a journal only the crash clean-up is lost
            file_ = std::move(*path);
        }
        std::ofstream out(*file_, std::ios::binary | std::ios::trunc);
        for (const auto& path : pending_) out << journal_line(path) << '\n';
    }

    std::mutex mutex_;
    bool closing_ = false;
    std::set<std::string> pending_;
    std::optional<fs::path> file_;
};

Journal& journal() {
    static Journal instance;
    return instance;
}

bool letters_or_digits(std::string_view text) {
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
    return true;
}

constexpr std::string_view staged_stem = "zafro-gif";

}  // namespace

void discard_pending_outputs() {
    journal().discard_all();
}

bool is_staging_folder_name(std::string_view name) {
    if (!name.starts_with(staging_prefix)) return false;
    name.remove_prefix(staging_prefix.size());
    return name.size() == 6 && letters_or_digits(name);
}

std::string staged_file_name(std::string_view extension) {
    return std::string(staged_stem) + std::string(extension);
}

bool is_staged_file_name(std::string_view name) {
    return name.starts_with(staged_stem) && animation_extension(name.substr(staged_stem.size()));
}

std::optional<std::int64_t> destination_temp_owner(std::string_view name) {
    constexpr std::string_view prefix = ".zafro-gif-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || !animation_extension(name.substr(dot))) return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    const auto dash = stem.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = stem.substr(0, dash);
    if (!plain_decimal(pid) || !plain_decimal(stem.substr(dash + 1))) return std::nullopt;
    std::int64_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (parsed.ec != std::errc() || value <= 0) return std::nullopt;
    return value;
}

std::string journal_line(std::string_view path_text) {
    std::string line;
    for (const char c : path_text) {
        if (c == '%')
            line += "%25";
        else if (c == '\n')
            line += "%0A";
        else if (c == '\r')
            line += "%0D";
        else
            line += c;
    }
    return line;
}

std::optional<std::string> journal_entry(std::string_view line) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            text += line[i];
            continue;
        }
        if (i + 2 >= line.size()) return std::nullopt;
        const int high = digit(line[i + 1]), low = digit(line[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

std::expected<PendingOutput, std::string> PendingOutput::prepare(const core::ExportOptions& options) {
    fs::path destination = platform::path_from_text(options.output);
    // Never relative to the working folder; on Windows a path from the root of the current drive is fine.
    if (!destination.has_root_directory()) return std::unexpected(std::string(relative_output_text));
    std::error_code error;
    destination = fs::absolute(destination, error);
    if (error) return std::unexpected(std::string(relative_output_text));
    if (auto refused = refused_extension(options, destination)) return std::unexpected(std::string(*refused));
    // The checked name's extension, which tells FFmpeg what to write.
    const std::string extension = name_text(destination.extension());

    if (fs::is_symlink(fs::symlink_status(destination, error))) {
        // A device or a folder at the end of the link is refused as it would be without the link.
        if (const auto named = fs::status(destination, error);
            fs::exists(named) && !fs::is_regular_file(named))
            return std::unexpected(std::string(not_a_file_text));
        if (!chain_end(destination)) return std::unexpected(std::string(shared_link_text));
        // Through a link the replace lands on the file it names, beside that file.
        auto target = followed_link(options, destination);
        if (!target) return std::unexpected(std::string(foreign_link_text));
        destination = std::move(*target);
    }
    const auto status = fs::symlink_status(destination, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return std::unexpected(std::string(not_a_file_text));
        const auto input = platform::file_identity(platform::path_from_text(options.input));
        if (input && input == platform::file_identity(destination))
            return std::unexpected(std::string(same_file_text));
    }

    const fs::path parent = destination.parent_path();
    // Shaped as FFmpeg's own failures ("folder: cause"), so the page explains both alike.
    const auto failed = [&](const std::string& cause) {
        return std::unexpected(std::string(conversion_failed_text) + platform::path_text(parent) + ": " +
                               cause);
    };
    auto folder = platform::StagingFolder::make(parent, staging_prefix);
    if (!folder) return failed(folder.error());
    std::string name = staged_file_name(extension);
    if (auto created = folder->create(name); !created) return failed(created.error());
    if (!journal().add(folder->path())) return std::unexpected(std::string(cancelled_text));
    return PendingOutput(std::move(destination), std::move(*folder), std::move(name), options.format);
}

PendingOutput::PendingOutput(fs::path destination, platform::StagingFolder folder, std::string name,
                             core::ExportFormat format)
    : destination_(std::move(destination)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      format_(format) {
    temp_ = folder_->entry_path(name_);
    temp_text_ = platform::path_text(temp_);
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : destination_(std::move(other.destination_)),
      folder_(std::exchange(other.folder_, std::nullopt)),
      name_(std::move(other.name_)),
      format_(other.format_),
      temp_(std::move(other.temp_)),
      temp_text_(std::move(other.temp_text_)) {}

PendingOutput::~PendingOutput() {
    discard();
}

void PendingOutput::discard() {
    if (!folder_) return;
    const fs::path path = folder_->path();
    folder_.reset();  // removes the file and the folder
    journal().remove(path);
}

std::expected<std::uint64_t, std::string> PendingOutput::finished_size() const {
    std::error_code error;
    const auto size = fs::file_size(temp_, error);
    if (error) return std::unexpected(failure_text(error.message()));
    return static_cast<std::uint64_t>(size);
}

std::string PendingOutput::failure_text(std::string_view cause) const {
    std::error_code error;
    // Our folder no longer found by its name: the destination's folder was removed or renamed.
    if (!folder_ || !fs::is_directory(folder_->path(), error)) return std::string(folder_gone_text);
    const auto room = fs::space(folder_->entry_path(""), error);
    if ((!error && room.available < full_disk_room) || cause == "No space left on device")
        return std::string(disk_full_text);
    return std::string(cause);
}

std::expected<void, std::string> PendingOutput::commit() {
    if (!folder_) return std::unexpected(std::string(folder_gone_text));
    auto fail = [this](std::string_view cause) {
        std::string text = failure_text(cause);
        discard();
        return std::unexpected(std::move(text));
    };
    auto reader = folder_->open(name_);
    if (!reader) return fail(reader.error());
    const image::ByteSource source = [&reader](std::span<char> into) { return reader->read(into); };
    const auto format =
        format_ == core::ExportFormat::gif ? image::AnimationFormat::gif : image::AnimationFormat::apng;
    if (!image::check_animation(format, source)) return fail(incomplete_text);
    if (auto flushed = reader->flush_to_disk(); !flushed) return fail(flushed.error());
    std::expected<void, std::string> moved;
    if (!journal().unless_closing([&] { moved = folder_->move_out(name_, destination_); }))
        return fail(cancelled_text);
    if (!moved) {
        // A folder put in the destination's place meanwhile: said as it is before the export starts.
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(destination_, error))) return fail(not_a_file_text);
        return fail(moved.error());
    }
    discard();
    return {};
}

}  // namespace zafro::ffmpeg
