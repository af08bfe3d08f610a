/*
 * Cuts the frames into runs of segment_frames, encodes the runs on a pool of threads and writes
 * them to `out` in order from the calling thread. Workers take the next index, encode it into a
 * string and leave it in `done`; the caller waits for the slot at `writing`, writes it and moves
 * on, which lets waiting workers take more. One mutex and one condition variable serve both sides.
 */
#include "ffmpeg/export/engine_segments.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "image/scene_palettes.hpp"

namespace zafro::ffmpeg {
namespace {

using Result = std::expected<std::string, std::string>;

// Segment `index`'s bytes: the header with the first, the trailer with the last.
Result encode_one(const SegmentJob& job, std::size_t index, std::size_t count,
                  const std::function<bool()>& held, std::string_view unreadable_text) {
    // With 70 frames, segments 0, 1 and 2 cover frames 0 to 29, 30 to 59 and 60 to 69.
    const std::size_t first = index * segment_frames;
    const std::size_t end = std::min<std::size_t>(first + segment_frames, job.frames.size());
    auto settings = job.settings;
    settings.threads = 1;
    settings.header = index == 0;
    settings.trailer = index + 1 == count;
    settings.clear_at_end = job.alpha && index + 1 < count;
    std::ostringstream out;
    image::GifEncoder encoder(out, job.width, job.height, job.global, settings);
    image::ScenePalettes scenes(job.global, job.colors);
    std::vector<image::Pixel> frame(std::size_t{job.width} * job.height);
    std::optional<std::size_t> open_chunk;
    std::ifstream in;
    for (std::size_t i = first; i < end; ++i) {
        if (!held()) return std::unexpected(std::string());
        const FrameRef& f = job.frames[i];
        // Checked before the read, which could otherwise run past the end of the frame buffer.
        if (f.size != frame.size() * sizeof(image::Pixel))
            return std::unexpected(std::string(unreadable_text));
        // The stream stays open over frames of one chunk; a segment can span several chunks. A
        // failed open shows up as a failed read below.
        if (open_chunk != f.chunk) {
            in = std::ifstream(job.chunk_path(f.chunk), std::ios::binary);
            open_chunk = f.chunk;
        }
        in.seekg(static_cast<std::streamoff>(f.offset));
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(f.size));
        if (!in) return std::unexpected(std::string(unreadable_text));
        encoder.add(frame, job.delays[i], scenes.choose(frame, job.width));
    }
    if (!encoder.finish()) return std::unexpected(std::string("écriture du GIF impossible"));
    return std::move(out).str();
}

}  // namespace

std::expected<void, std::string> encode_segments(const SegmentJob& job, unsigned threads,
                                                 const std::function<bool()>& held,
                                                 const std::function<void(std::uint64_t)>& written,
                                                 std::string_view unreadable_text, std::ostream& out) {
    // Rounded up, and at least 1, so that without frames one segment still asks for the header and
    // trailer.
    const std::size_t count =
        std::max<std::size_t>((job.frames.size() + segment_frames - 1) / segment_frames, 1);
    const std::size_t workers = std::clamp<std::size_t>(threads, 1, count);
    // Segments done but not yet written stay few: a worker waits while it is this far ahead.
    const std::size_t ahead = 2 * workers;
    std::vector<std::optional<Result>> done(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, writing = 0;
    std::atomic<bool> stop = false;
    const auto go_on = [&] { return !stop && held(); };
    {
        std::vector<std::jthread> pool;
        for (std::size_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (;;) {
                    std::size_t index = 0;
                    {
                        std::unique_lock lock(mutex);
                        // With 4 workers `ahead` is 8: segment 8 is not taken until segment 0 is
                        // written. The segment at `writing` is always inside the window, so the
                        // writer never waits for one that no worker may take.
                        changed.wait(lock, [&] { return stop || next < writing + ahead; });
                        if (stop || next >= count) return;
                        index = next++;
                    }
                    auto result = encode_one(job, index, count, go_on, unreadable_text);
                    std::lock_guard lock(mutex);
                    done[index] = std::move(result);
                    changed.notify_all();
                }
            });
        std::optional<std::string> failure;
        for (; writing < count && !failure;) {
            Result result;
            {
                std::unique_lock lock(mutex);
                // Failures and cancels fill the slot too, so this wait ends.
                changed.wait(lock, [&] { return done[writing].has_value(); });
                result = std::move(*done[writing]);
                done[writing].reset();
            }
            if (!result) {
                failure = result.error();
                break;
            }
            // Written outside the lock, so workers go on meanwhile. Only this thread changes
            // `writing`, so it may read it without the lock.
            out << *result;
            {
                std::lock_guard lock(mutex);
                ++writing;
                changed.notify_all();
            }
            written(std::min<std::uint64_t>(writing * segment_frames, job.frames.size()));
        }
        if (failure) {
            // Set under the lock although atomic: otherwise a worker between its test and its
            // sleep could miss the wake-up, and the join below would hang.
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        pool.clear();
        if (failure) return std::unexpected(*failure);
    }
    out.flush();
    // Stream errors stay set, so one test here covers all the writes above.
    if (!out) return std::unexpected(std::string("écriture du GIF impossible"));
    return {};
}

}  // namespace zafro::ffmpeg
