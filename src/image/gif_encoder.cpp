/*
 * Turns frames into GIF bytes in two stages. add maps each frame against canvas_ and holds it in
 * pending_, because its delay and disposal depend on the frame that follows. release then cuts the
 * held frame to its rectangle and queues it as a job, and flush_jobs compresses the queued jobs,
 * possibly on several threads, and writes them in frame order. finish must come last, since it
 * lets out the held frame and the remaining jobs.
 */
#include "image/gif_encoder.hpp"

#include <algorithm>
#include <sstream>
#include <thread>

#include "image/lzw.hpp"
#include "image/quality.hpp"
#include "image/transparency.hpp"

namespace zafro::image {
namespace {

// Jobs compressed together: enough for every thread, few enough to keep little in memory.
constexpr std::size_t batch_per_thread = 4;

// The extra colour sits at index colors().size(), the number transparent() returns, so 255 colours
// fill a table of 256.
std::vector<Pixel> table_of(const FramePalette& palette) {
    std::vector<Pixel> table = palette.colors();
    table.push_back(0);  // the transparent entry
    return table;
}

}  // namespace

std::string compress(FrameJob& job) {
    const auto table = table_of(*job.palette);
    // Counts the transparent entry too: 4 colours make a table of 5, padded to 8 entries, and so a
    // code size of 3.
    job.header.code_size = minimum_code_size(table_entries(table.size()));
    job.header.transparent = job.palette->transparent();
    const LossyLzw lossy{job.wanted, job.palette->labs(), job.palette->transparent(), job.lossy};
    const std::string codes = lzw_encode(job.indices, job.header.code_size, job.lossy > 0 ? &lossy : nullptr);
    // local_colors is only a view of table, so gif_frame has to run while table lives, and the
    // view is emptied before the job outlives it.
    if (job.local) job.header.local_colors = table;
    std::string bytes = gif_frame(job.header, codes);
    job.header.local_colors = {};
    return bytes;
}

GifEncoder::GifEncoder(std::ostream& out, std::uint32_t width, std::uint32_t height,
                       std::shared_ptr<const FramePalette> global, const EncoderSettings& settings)
    : out_(out), canvas_(width, height), global_(std::move(global)), settings_(settings) {
    const Tolerances t = tolerances_for(settings.quality);
    map_ = {settings.dither, t.keep, settings.threads};
    lossy_ = t.lossy;
}

void GifEncoder::add(std::span<const Pixel> frame, std::uint16_t delay,
                     std::shared_ptr<const FramePalette> palette) {
    ++added_;
    if (!palette) palette = global_;
    bool clear = false;
    if (pending_) {
        clear = needs_clear(canvas_, frame);
        if (!clear) {
            MappedFrame mapped = map_frame(frame, previous_, canvas_, *palette, map_);
            auto rect = changed_rect(mapped.indices, canvas_.width, canvas_.height, palette->transparent());
            // The sum is held at 65535, the most the header's 16-bit delay can carry: 65530 plus
            // 10 gives 65535.
            if (!rect) {
                // Nothing changes on the screen: the frame before is shown longer.
                pending_->delay = std::min<std::uint32_t>(pending_->delay + delay, 65535);
                previous_.assign(frame.begin(), frame.end());
                return;
            }
            release(*pending_, false);
            draw(canvas_, mapped.indices, *rect, *palette);
            pending_ = Pending{std::move(mapped), rect, delay, palette};
            previous_.assign(frame.begin(), frame.end());
            return;
        }
        // The screen is emptied after the held frame, so canvas_ is emptied too, and the new frame
        // is mapped below against the cleared canvas.
        release(*pending_, true);
        canvas_.clear();
    }
    MappedFrame mapped = map_frame(frame, previous_, canvas_, *palette, map_);
    auto rect = changed_rect(mapped.indices, canvas_.width, canvas_.height, palette->transparent());
    if (rect) draw(canvas_, mapped.indices, *rect, *palette);
    pending_ = Pending{std::move(mapped), rect, delay, palette};
    previous_.assign(frame.begin(), frame.end());
}

void GifEncoder::release(Pending& pending, bool clear_after) {
    FrameJob job;
    // A frame that changes nothing still needs one pixel; a frame the screen is cleared after covers it all.
    Rect rect =
        clear_after ? Rect{0, 0, canvas_.width, canvas_.height} : pending.rect.value_or(Rect{0, 0, 1, 1});
    job.header.rect = rect;
    job.header.delay = static_cast<std::uint16_t>(pending.delay);
    job.header.disposal = clear_after ? Disposal::clear : Disposal::keep;
    job.palette = pending.palette;
    // Compares pointers, not colours: an equal palette held in another object is still written as
    // a local table.
    job.local = pending.palette != global_;
    job.lossy = lossy_;
    job.indices.reserve(std::size_t{rect.width} * rect.height);
    job.wanted.reserve(job.indices.capacity());
    for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
        const std::size_t row = std::size_t{y} * canvas_.width + rect.x;
        job.indices.insert(job.indices.end(), pending.mapped.indices.begin() + row,
                           pending.mapped.indices.begin() + row + rect.width);
        // wanted is cut exactly like indices, so that one position means the same pixel in both
        // during the lossy LZW.
        job.wanted.insert(job.wanted.end(), pending.mapped.wanted.begin() + row,
                          pending.mapped.wanted.begin() + row + rect.width);
    }
    jobs_.push_back(std::move(job));
    // With 4 threads a batch is 16 jobs; a thread count of 0 counts as 1.
    if (jobs_.size() >= std::max(1u, settings_.threads) * batch_per_thread) flush_jobs();
}

void GifEncoder::flush_jobs() {
    // Written with the first batch, or by finish when no frame was added.
    if (!header_written_ && settings_.header) {
        out_ << gif_header(canvas_.width, canvas_.height, table_of(*global_), settings_.loop_count);
        header_written_ = true;
    }
    std::vector<std::string> bytes(jobs_.size());
    const unsigned threads = std::clamp<unsigned>(
        settings_.threads, 1, static_cast<unsigned>(std::max<std::size_t>(jobs_.size(), 1)));
    if (threads <= 1) {
        for (std::size_t i = 0; i < jobs_.size(); ++i) bytes[i] = compress(jobs_[i]);
    } else {
        // Worker t takes jobs t, t + threads and so on: two workers share five jobs as 0, 2, 4 and
        // 1, 3. No two touch the same job or slot, and the jthreads join as workers goes out of
        // scope, before bytes is read.
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (std::size_t i = t; i < jobs_.size(); i += threads) bytes[i] = compress(jobs_[i]);
            });
    }
    for (const auto& b : bytes) out_ << b;
    jobs_.clear();
}

bool GifEncoder::finish() {
    if (pending_) release(*pending_, settings_.clear_at_end);
    pending_.reset();
    flush_jobs();
    if (settings_.trailer) out_.put(gif_trailer);
    out_.flush();
    return static_cast<bool>(out_);
}

std::string encode_gif(std::span<const std::vector<Pixel>> frames, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint16_t> delays, const std::vector<Pixel>& palette,
                       const EncoderSettings& settings) {
    std::ostringstream out;
    GifEncoder encoder(out, width, height, std::make_shared<FramePalette>(palette), settings);
    for (std::size_t i = 0; i < frames.size(); ++i)
        encoder.add(frames[i], i < delays.size() ? delays[i] : 10);
    encoder.finish();
    return std::move(out).str();
}

}  // namespace zafro::image
