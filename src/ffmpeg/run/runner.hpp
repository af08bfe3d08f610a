#pragma once
// Running FFmpeg: the tool command, a run to its end, and our temporary files.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/run/newest_first.hpp"
#include "platform/process.hpp"

namespace zafro::ffmpeg {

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

// Reads back a whole file temp_file_path made; nullopt when it cannot be read or is no longer that
// regular file (replaced by a link, a pipe or another file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Deletes a file temp_file_path made (a failure is ignored) and forgets it.
void remove_temp_file(const std::filesystem::path& path);

}  // namespace zafro::ffmpeg
