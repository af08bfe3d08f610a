#pragma once
// Running FFmpeg: the tool command, a run to its end, temporary file names, and excerpt encoding.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "ffmpeg/newest_first.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

inline constexpr std::string_view excerpt_failed_text = "Encodage de l'extrait impossible.";
inline constexpr std::string_view temp_folder_full_text =
    "Le dossier temporaire est plein : libérez de la place sur le disque.";
// FFmpeg's own words for a write that found no room, whatever our locale.
inline constexpr std::string_view no_space_words = "No space left on device";
inline constexpr std::string_view run_timed_out_text =
    "FFmpeg ne répond plus : la vidéo n'a pas pu être lue à temps.";

// Longer than any probe, frame or estimate run takes on a slow machine; a run past it waits on something
// that never comes (an input another user swapped for a pipe between our check and FFmpeg's open).
inline constexpr std::chrono::milliseconds run_time_limit = std::chrono::minutes(2);

using ToolOutput = platform::ProcessOutput;

// The sidecar `ffmpeg` beside our own executable (existence not checked).
// Errors: the text of a failure to find our own location.
std::expected<platform::Command, std::string> ffmpeg_command();

// How a run waits for its turn in the run queue, and how long it may take.
struct RunTurn {
    // A request's run waits at its kind's priority and stops once the request is superseded; without
    // one, at the probe's priority.
    RunTurn(NewestFirst::Request* request = nullptr) : request(request) {}  // NOLINT: implicit on purpose
    // An export's own run, which never waits behind the others.
    static RunTurn unqueued() {
        RunTurn turn;
        turn.queued = false;
        return turn;
    }
    NewestFirst::Request* request;
    bool queued = true;
    std::chrono::milliseconds limit = run_time_limit;
};

// Waits for a slot of the run queue (unless unqueued), runs, and kills the child once `turn.limit` is
// past; the child joins the request's runs once started. Errors: the text of a failure to start the
// process, superseded_text once the request is superseded (no process started after that), or
// run_timed_out_text.
std::expected<ToolOutput, std::string> run_to_completion(const platform::Command& command, RunTurn turn = {});

// temp_folder_full_text when FFmpeg's lines `stderr_text` say a write found no room, or our temporary folder
// has almost none left; else `otherwise`. For a run that wrote only into our temporary folder.
std::string temp_failure_text(std::string_view stderr_text, std::string otherwise);

// "zafro-gif-<pid>-<n><suffix>" (".gif", ".png", "-alpha.png", "-palette.png") in our private temporary
// folder, made there empty and exclusively, so the tool overwrites a file of ours ("-y"); n counts from 0
// for the whole process and is taken even when this fails. Errors: the system's text when the folder or
// the file cannot be made.
std::expected<std::filesystem::path, std::string> temp_file_path(std::string_view suffix);

// The bytes of `options` encoded from `start` for `duration` seconds (only the first frame when
// `single_frame`); with `two_passes`, a palette graph runs as a palette pass and a mapping pass, which
// write the same bytes. Errors: check_input's texts, the runner's texts, excerpt_failed_text, or
// temp_folder_full_text for an empty file in a temporary folder without room. Leaves no temporary file.
std::expected<std::string, std::string> encode_excerpt(const core::ExportOptions& options, double start,
                                                       double duration, bool single_frame,
                                                       NewestFirst::Request* request = nullptr,
                                                       bool two_passes = false);

struct ExcerptAndFrame {
    std::expected<std::string, std::string> excerpt;
    std::expected<std::string, std::string> frame;
};

// What encode_excerpt gives without and with `single_frame`, byte for byte, from one FFmpeg run, so the
// stretch of video is decoded once. A run that cannot start or fails gives both answers its text; a file
// that cannot be read fails its own answer only; with `two_passes`, a failed palette pass fails both.
// Leaves no temporary file.
ExcerptAndFrame encode_excerpt_and_frame(const core::ExportOptions& options, double start, double duration,
                                         NewestFirst::Request* request = nullptr, bool two_passes = false);

// A list of build_ffmpeg_args with a second output: the graph's result split to the list's own output and
// to `frame_output`, which takes the same output options and "-frames:v" "1".
std::vector<std::string> with_frame_output(const std::vector<std::string>& args,
                                           const std::string& frame_output);

// Reads back a whole file temp_file_path made; nullopt when it cannot be read or is no longer that
// regular file (replaced by a link, a pipe or another file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Deletes a file temp_file_path made (a failure is ignored) and forgets it.
void remove_temp_file(const std::filesystem::path& path);

}  // namespace zafro::ffmpeg
