#include "ffmpeg/input.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {
namespace {

// Extensions the image demuxer claims by name once the name holds a pattern (measured on FFmpeg 5.1: with
// these, "-pattern_type none" is taken; GIF and the others have a demuxer of their own that wins).
constexpr std::array<std::string_view, 61> image_extensions{
    "bmp", "dds", "dpx",  "exr",  "img",  "ximg", "timg",  "j2c",   "j2k", "jp2",    "jpc", "jls",  "jpeg",
    "jpg", "jps", "mpo",  "ljpg", "pam",  "pbm",  "pcx",   "pfm",   "pgm", "pgmyuv", "phm", "pic",  "pix",
    "png", "pns", "ppm",  "ptx",  "qoi",  "sgi",  "sun",   "ras",   "rs",  "im1",    "im8", "im24", "im32",
    "tga", "tif", "tiff", "dng",  "webp", "xbm",  "xpm",   "xface", "xwd", "y",      "raw", "pcd",  "vbn",
    "cri", "jxl", "svg",  "svgz", "jpe",  "jfif", "pjpeg", "pjp",   "jif"};

bool image_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return std::ranges::find(image_extensions, extension) != image_extensions.end();
}

// What FFmpeg's frame-number test accepts: exactly one "%d" (or "%05d"), every other '%' doubled.
bool has_frame_number(std::string_view name) {
    int numbers = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        if (++i < name.size() && name[i] == '%') continue;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i >= name.size() || name[i] != 'd') return false;
        ++numbers;
    }
    return numbers == 1;
}

// What tells a file from the one noted: its size and last change.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed{};
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
    std::error_code error;
    const auto file = platform::path_from_text(path);
    FileStamp stamp{std::filesystem::file_size(file, error), {}};
    if (error) return std::nullopt;
    stamp.changed = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return stamp;
}

struct Vp9AlphaFiles {
    std::mutex lock;
    std::map<std::string, FileStamp> files;  // a handful per run: those the user opened
};

Vp9AlphaFiles& vp9_alpha_files() {
    static Vp9AlphaFiles noted;
    return noted;
}

bool noted_vp9_alpha(const std::string& path) {
    auto& noted = vp9_alpha_files();
    {
        std::lock_guard guard(noted.lock);
        if (!noted.files.contains(path)) return false;
    }
    const auto stamp = stamp_of(path);
    std::lock_guard guard(noted.lock);
    const auto at = noted.files.find(path);
    return stamp && at != noted.files.end() && at->second == *stamp;
}

#ifndef _WIN32
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}
#endif

}  // namespace

std::expected<void, std::string> check_input(const std::string& path) {
    const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
    if (path.empty() || path.find('\0') != std::string::npos) return refuse(input_not_file_text);
    const std::filesystem::path file = platform::path_from_text(path);
#ifdef _WIN32
    // A path from the current drive's root (\dossier\vidéo.mp4) is not relative to any working folder either.
    if (!file.is_absolute() && !(file.has_root_directory() && !file.has_root_name()))
        return refuse(input_not_file_text);
#else
    if (!file.is_absolute()) return refuse(input_not_file_text);
#endif
#ifndef _WIN32
    // /dev/stdin, /proc/self/fd/… name a stream of whichever process opens them, not a file of the user's.
    if (starts_with_any(path, {"/dev/", "/proc/"})) return refuse(input_not_file_text);
    std::error_code resolved_error;
    const auto resolved = std::filesystem::canonical(file, resolved_error);
    if (!resolved_error && starts_with_any(resolved.native(), {"/dev/", "/proc/"}))
        return refuse(input_not_file_text);
#endif
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return refuse(input_missing_text);
    if (error || status.type() != std::filesystem::file_type::regular) return refuse(input_not_file_text);
    return {};
}

std::vector<std::string> input_arguments(const std::string& path) {
    const std::string_view name = path;
    const bool pattern =
        image_extension(name) && (has_frame_number(name) || name.find_first_of("*?{") != name.npos);
    if (pattern) return {"-pattern_type", "none", "-i", "file:" + path};
    if (noted_vp9_alpha(path)) return {"-c:v", "libvpx-vp9", "-i", "file:" + path};
    return {"-i", "file:" + path};
}

void note_vp9_alpha(const std::string& path) {
    const auto stamp = stamp_of(path);
    if (!stamp) return;
    auto& noted = vp9_alpha_files();
    std::lock_guard guard(noted.lock);
    noted.files[path] = *stamp;
}

std::string without_input_name(std::string_view report, const std::string& path) {
    // FFmpeg's log prints the name's own bytes, a control character other than \b \t \n \v \f \r as '?'.
    std::string echo = platform::argument_bytes("file:" + path);
    for (char& c : echo) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x08 || (byte > 0x0D && byte < 0x20)) c = '?';
    }
    constexpr std::string_view neutral = "FICHIER";
    std::string out;
    out.reserve(report.size());
    std::size_t from = 0;
    for (std::size_t at; (at = report.find(echo, from)) != std::string_view::npos; from = at + echo.size()) {
        out.append(report.substr(from, at - from));
        out.append(neutral);
    }
    out.append(report.substr(from));
    return out;
}

std::optional<std::string> input_failure_text(std::string_view report, const std::string& path) {
    // An MP4 or MOV whose end never arrived has no index: FFmpeg's words for it.
    if (without_input_name(report, path).find("moov atom not found") != std::string::npos)
        return std::string(truncated_input_text);
    return std::nullopt;
}

}  // namespace zafro::ffmpeg
