/*
 * Writes an export beside its destination under a temporary name, then puts it in place in one
 * step. prepare() checks the destination, creates the temporary file and notes it in the journal;
 * commit() replaces the destination, while discard(), also run by the destructor, deletes the
 * file; both then strike it from the journal. If the process dies in between,
 * remove_journaled_temp_files() deletes what its journal lists, trusting a line only if the name
 * parses back to that process.
 */
#include "ffmpeg/output_file.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "ffmpeg/export.hpp"
#include "ffmpeg/numbers.hpp"
#include "ffmpeg/runner.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zafro::ffmpeg {
namespace {

namespace fs = std::filesystem;

// Shared by all exports of the process, so no two get the same temporary name; the process id in
// the name separates running processes.
std::atomic<std::uint64_t> next_number{0};

fs::path utf8_path(std::string_view text) {
    return std::u8string(text.begin(), text.end());
}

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

// Case does not matter: ".GIF" passes. A file named just ".gif" has no extension for
// std::filesystem and is refused.
std::optional<std::string_view> refused_extension(const core::ExportOptions& options, const fs::path& path) {
    const std::string extension = lower_ascii(name_text(path.extension()));
    if (options.format == core::ExportFormat::gif) {
        if (extension != ".gif") return gif_extension_text;
    } else if (extension != ".png" && extension != ".apng") {
        return png_extension_text;
    }
    return std::nullopt;
}

// The temporary destination files this process has not finished with, mirrored in a journal file in our
// temporary folder so that the next start can remove them if we die first.
class Journal {
  public:
    void add(const fs::path& temp) {
        std::lock_guard lock(mutex_);
        pending_.insert(platform::path_text(temp));
        write();
    }
    void remove(const fs::path& temp) {
        std::lock_guard lock(mutex_);
        pending_.erase(platform::path_text(temp));
        write();
    }

  private:
    // Called with the lock held.
    void write() {
        // The journal file exists only while something is pending: the first add creates it, the
        // removal of the last entry deletes it, and each change between rewrites the whole list.
        std::error_code ignored;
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
        for (const auto& line : pending_) out << line << '\n';
    }

    std::mutex mutex_;
    std::set<std::string> pending_;
    std::optional<fs::path> file_;
};

Journal& journal() {
    static Journal instance;
    return instance;
}

}  // namespace

// Process 812 and number 3 with ".gif" give ".zafro-gif-812-3.gif". destination_temp_owner()
// parses this exact form, so the two must change together.
std::string destination_temp_name(std::int64_t pid, std::uint64_t number, std::string_view extension) {
    return ".zafro-gif-" + format_integer(pid) + "-" + format_integer(number) + std::string(extension);
}

std::optional<std::int64_t> destination_temp_owner(std::string_view name) {
    constexpr std::string_view prefix = ".zafro-gif-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string extension = lower_ascii(name.substr(dot));
    if (extension != ".gif" && extension != ".png" && extension != ".apng") return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    // For ".zafro-gif-812-3.gif" the stem is now "812-3": the first dash parts the process id,
    // 812, from the number, 3.
    const auto dash = stem.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = stem.substr(0, dash);
    if (!plain_decimal(pid) || !plain_decimal(stem.substr(dash + 1))) return std::nullopt;
    std::int64_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // An id too large for 64 bits fails here, as does 0, which is no process that could have made
    // the file.
    if (parsed.ec != std::errc() || value <= 0) return std::nullopt;
    return value;
}

void remove_journaled_temp_files(const fs::path& journal_file, std::int64_t pid) {
    std::ifstream in(journal_file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const fs::path listed = utf8_path(line);
        // Only what that process made: a full path, its exact name pattern, a plain file (no link).
        if (!listed.has_root_directory() || destination_temp_owner(name_text(listed)) != pid) continue;
        std::error_code error;
        // symlink_status looks at the entry itself; status would follow a link and let it pass as
        // a regular file.
        if (!fs::is_regular_file(fs::symlink_status(listed, error))) continue;
        fs::remove(listed, error);
    }
    // Windows does not delete a file that is still open in this stream.
    in.close();
    std::error_code ignored;
    fs::remove(journal_file, ignored);
}

std::expected<PendingOutput, std::string> PendingOutput::prepare(const core::ExportOptions& options) {
    fs::path destination = utf8_path(options.output);
    // Never relative to the working folder; on Windows a path from the root of the current drive is fine.
    if (!destination.has_root_directory()) return std::unexpected(std::string(relative_output_text));
    std::error_code error;
    destination = fs::absolute(destination, error);
    if (error) return std::unexpected(std::string(relative_output_text));
    if (auto refused = refused_extension(options, destination)) return std::unexpected(std::string(*refused));
    // The checked name's extension, which tells FFmpeg what to write, even when a link names another file.
    const std::string extension = name_text(destination.extension());

    // Follows links, so a link to a folder is refused. A link to nothing counts as no file, and
    // the link's own name stays the destination.
    const auto status = fs::status(destination, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return std::unexpected(std::string(not_a_file_text));
        // Compares the files themselves, not the spelling of their paths, since replacing the
        // destination would destroy the video being read. An input without an identity skips the
        // test.
        const auto input = platform::file_identity(utf8_path(options.input));
        if (input && input == platform::file_identity(destination))
            return std::unexpected(std::string(same_file_text));
        // Through a link the replace lands on the file it names, beside that file.
        if (fs::is_symlink(fs::symlink_status(destination, error))) {
            auto target = fs::canonical(destination, error);
            if (!error) destination = std::move(target);
        }
    }

    std::string last_error;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // In the destination's own folder, hence on the same volume, where a finished file can be
        // renamed rather than copied. Each attempt takes a new number.
        fs::path temp =
            destination.parent_path() /
            utf8_path(destination_temp_name(platform::process_id(), next_number.fetch_add(1), extension));
        auto created = platform::create_new_file(temp);
        if (created) {
            journal().add(temp);
            return PendingOutput(std::move(destination), std::move(temp));
        }
        last_error = created.error();
        // Only a name already taken is worth another try.
        if (!fs::exists(fs::symlink_status(temp, error))) break;
    }
    // Shaped as FFmpeg's own failures ("folder: cause"), so the page explains both alike.
    return std::unexpected(std::string(conversion_failed_text) +
                           platform::path_text(destination.parent_path()) + ": " + last_error);
}

// temp_text_ reads the member temp_, as the parameter is already moved from; temp_ must therefore
// stay declared before it.
PendingOutput::PendingOutput(fs::path destination, fs::path temp)
    : destination_(std::move(destination)), temp_(std::move(temp)), temp_text_(platform::path_text(temp_)) {}

// The source gives up live_, so its destructor does not delete the file that now belongs to the
// new object.
PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : destination_(std::move(other.destination_)),
      temp_(std::move(other.temp_)),
      temp_text_(std::move(other.temp_text_)),
      live_(std::exchange(other.live_, false)) {}

PendingOutput::~PendingOutput() {
    discard();
}

// Can be called again at no cost: after a first discard, a successful commit or a move, live_ is
// false and nothing happens.
void PendingOutput::discard() {
    if (!live_) return;
    live_ = false;
    std::error_code ignored;
    fs::remove(temp_, ignored);
    journal().remove(temp_);
}

std::expected<void, std::string> PendingOutput::commit() {
    // Reached on a second commit, or after a discard or a move: there is no temporary file left to
    // put in place.
    if (!live_) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
    auto replaced = platform::replace_file(temp_, destination_);
    if (!replaced) {
        discard();
        return replaced;
    }
    // The temporary name is gone once the replace succeeds; clearing live_ keeps the destructor
    // from trying to delete it.
    live_ = false;
    journal().remove(temp_);
    return {};
}

}  // namespace zafro::ffmpeg
