/*
 * Turns video frames into a 256-colour palette. count_chunk_colors() reads a chunk's raw frames at
 * the places read_nut_frames() found and feeds them to a ColorCount, an open-addressing hash table
 * over a list of colours in the order they were first seen. median_cut_palette() copies that list
 * into one array and keeps splitting the box, a range of that array, with the highest variance.
 * Preparations sorts the larger boxes ahead on worker threads. The order of equal colours affects
 * the result, so every step keeps it reproducible.
 */
#include "image/palette.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "image/nut_frames.hpp"
#include "platform/cores.hpp"

namespace zafro::image {

static_assert(std::endian::native == std::endian::little, "bgra bytes are read as 0xAARRGGBB");

// grow() sets shift_ so that the result is below the table's size: 1024 slots give 64 - 10 = 54,
// leaving ten bits. It must have run at least once.
std::size_t ColorCount::slot_of(Bgra color) const {
    // The product's high bits: its low ones would follow the colour's low bits alone.
    return static_cast<std::size_t>((color * 0x9E3779B97F4A7C15ull) >> shift_);
}

void ColorCount::add(Bgra color) {
    if (has_last_ && color == last_) {
        ++colors_[last_index_].count;
        return;
    }
    // Keeps at most half the slots in use, so the probe below always meets an empty one: 1024
    // slots take 512 colours, and the next look-up doubles them to 2048. It runs first because
    // growing changes where a colour belongs.
    if ((colors_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = slot_of(color);
    while (slots_[slot].index != 0 && slots_[slot].color != color) slot = (slot + 1) & mask;
    if (slots_[slot].index == 0) {
        colors_.push_back({color, 0});
        slots_[slot] = {color, static_cast<std::uint32_t>(colors_.size())};
    }
    last_index_ = slots_[slot].index - 1;
    last_ = color;
    has_last_ = true;
    ++colors_[last_index_].count;
}

void ColorCount::grow() {
    const std::size_t size = std::max<std::size_t>(1024, slots_.size() * 2);
    slots_.assign(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    const std::size_t mask = size - 1;
    for (std::size_t index = 0; index < colors_.size(); ++index) {
        std::size_t slot = slot_of(colors_[index].color);
        while (slots_[slot].index != 0) slot = (slot + 1) & mask;
        slots_[slot] = {colors_[index].color, static_cast<std::uint32_t>(index + 1)};
    }
}

void ColorCount::add_frame(std::span<const Bgra> frame) {
    for (const Bgra color : frame) add(color);
}

// Counts the pixel that goes away, not the one that replaces it: from A A B to A C B, only A is
// counted, once. A pixel that keeps its colour adds nothing.
void ColorCount::add_changes(std::span<const Bgra> before, std::span<const Bgra> after) {
    const std::size_t size = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < size; ++i)
        if (before[i] != after[i]) add(before[i]);
}

// Gives the same list and order as counting the later frames after these ones: known colours keep
// their place, new ones follow in their own order. add() leaves last_index_ on the colour whether
// it was new or not.
void ColorCount::append(const ColorCount& later) {
    for (const auto& ref : later.colors_) {
        add(ref.color);
        colors_[last_index_].count += ref.count - 1;  // add() counted one
    }
}

namespace {

std::uint8_t channel(Bgra color, int axis) {  // 0 alpha, 1 red, 2 green, 3 blue
    return static_cast<std::uint8_t>(color >> (8 * (3 - axis)) & 0xff);
}

// FFmpeg's own quicksort (libavutil's AV_QSORT): an unstable sort, so colours equal on the axis end in its
// order, and the median splits them as palettegen does. It sorts each colour's channel byte, packed above
// the colour's place in the box: what it compares is the same, what it moves is smaller.
void ffmpeg_qsort(std::uint64_t* first, std::size_t count) {
    if (count == 0) return;
    // Looks at the channel byte alone. Letting the low 32 bits, the place, break ties would make
    // the sort stable and change where equal colours land.
    const auto cmp = [](const std::uint64_t* a, const std::uint64_t* b) {
        return static_cast<int>(*a >> 32) - static_cast<int>(*b >> 32);
    };
    // Each pass pushes the larger part and goes on with the smaller, so the depth stays within
    // log2 of the count and 64 entries suffice.
    std::uint64_t* stack[64][2];
    int sp = 1;
    stack[0][0] = first;
    stack[0][1] = first + count - 1;
    while (sp) {
        std::uint64_t* start = stack[--sp][0];
        std::uint64_t* end = stack[sp][1];
        while (start < end) {
            if (start < end - 1) {
                bool checksort = false;
                std::uint64_t* right = end - 2;
                std::uint64_t* left = start + 1;
                std::uint64_t* mid = start + ((end - start) >> 1);
                // Puts the median of the three in the middle: 5, 9, 2 at start, mid and end become
                // 2, 9, 5 and then 2, 5, 9. checksort is set only if none of the three had to
                // move.
                if (cmp(start, end) > 0) {
                    if (cmp(end, mid) > 0)
                        std::swap(*start, *mid);
                    else
                        std::swap(*start, *end);
                } else {
                    if (cmp(start, mid) > 0)
                        std::swap(*start, *mid);
                    else
                        checksort = true;
                }
                if (cmp(mid, end) > 0) {
                    std::swap(*mid, *end);
                    checksort = false;
                }
                if (start == end - 2) break;
                std::swap(end[-1], *mid);
                while (left <= right) {
                    while (left <= right && cmp(left, end - 1) < 0) left++;
                    while (left <= right && cmp(right, end - 1) > 0) right--;
                    if (left <= right) {
                        std::swap(*left, *right);
                        left++;
                        right--;
                    }
                }
                std::swap(end[-1], *left);
                // When nothing moved in the median step and the pivot came back to the middle, the
                // range may already be in order; one pass checks it and, if so, leaves it as it
                // is.
                if (checksort && (mid == left - 1 || mid == left)) {
                    mid = start;
                    while (mid < end && cmp(mid, mid + 1) <= 0) mid++;
                    if (mid == end) break;
                }
                if (end - left < left - start) {
                    stack[sp][0] = start;
                    stack[sp++][1] = right;
                    start = left + 1;
                } else {
                    stack[sp][0] = left + 1;
                    stack[sp++][1] = end;
                    end = right;
                }
            } else {
                if (cmp(start, end) > 0) std::swap(*start, *end);
                break;
            }
        }
    }
}

// Sorts `count` colours from `first` by the channel `axis` as palettegen does.
void sort_by_channel(ColorRef* first, std::size_t count, int axis, std::vector<std::uint64_t>& packed,
                     std::vector<ColorRef>& moved) {
    packed.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        packed[i] = static_cast<std::uint64_t>(channel(first[i].color, axis)) << 32 | i;
    ffmpeg_qsort(packed.data(), count);
    moved.resize(count);
    for (std::size_t i = 0; i < count; ++i) moved[i] = first[packed[i] & 0xffffffffu];
    std::copy(moved.begin(), moved.end(), first);
}

struct Box {
    Bgra color = 0;  // the weighted average of its colours
    std::int64_t variance = -1;
    std::size_t start = 0;
    std::size_t length = 0;
    int sorted_by = -1;
};

// Weighted by pixel count and rounded down: red 10 three times and red 21 once give 51 / 4 = 12.
// The box must hold at least one counted colour, or the weight would be zero.
Bgra average(const std::vector<ColorRef>& refs, const Box& box) {
    std::uint64_t r = 0, g = 0, b = 0, weight = 0;
    for (std::size_t i = box.start; i < box.start + box.length; ++i) {
        r += channel(refs[i].color, 1) * refs[i].count;
        g += channel(refs[i].color, 2) * refs[i].count;
        b += channel(refs[i].color, 3) * refs[i].count;
        weight += refs[i].count;
    }
    return 0xff000000u | static_cast<Bgra>(r / weight) << 16 | static_cast<Bgra>(g / weight) << 8 |
           static_cast<Bgra>(b / weight);
}

// The sum is not divided by the weight, so a box covering many pixels ranks higher. For red 10
// three times and red 21 once, with average 12, it is 3 × 4 + 81 = 93. box.color must be set
// beforehand.
std::int64_t variance(const std::vector<ColorRef>& refs, const Box& box) {
    std::int64_t sum = 0;
    for (std::size_t i = box.start; i < box.start + box.length; ++i) {
        std::int64_t distance = 0;
        for (int axis = 1; axis <= 3; ++axis) {
            const int d =
                static_cast<int>(channel(refs[i].color, axis)) - static_cast<int>(channel(box.color, axis));
            distance += d * d;
        }
        sum += distance * static_cast<std::int64_t>(refs[i].count);
    }
    return sum;
}

struct Prepared {
    std::uint64_t weight = 0;
    int sorted_by = -1;
};

// A box made ready to split: sorted along its widest axis (green first, the colour the eye is most
// sensitive to, then red, then blue), as palettegen sorts it.
Prepared prepare(ColorRef* first, std::size_t length, int sorted_by, std::vector<std::uint64_t>& packed,
                 std::vector<ColorRef>& moved) {
    std::uint8_t low[4] = {0xff, 0xff, 0xff, 0xff};
    std::uint8_t high[4] = {0, 0, 0, 0};
    std::uint64_t weight = 0;
    for (std::size_t i = 0; i < length; ++i) {
        for (int axis = 1; axis < 4; ++axis) {
            low[axis] = std::min(low[axis], channel(first[i].color, axis));
            high[axis] = std::max(high[axis], channel(first[i].color, axis));
        }
        weight += first[i].count;
    }
    const int rr = high[1] - low[1], gr = high[2] - low[2], br = high[3] - low[3];
    // Later tests override earlier ones on ties: ranges of 40 on red and blue with 30 on green
    // give red, and three equal ranges give green.
    int longest = 2;
    if (br >= rr && br >= gr) longest = 3;
    if (rr >= gr && rr >= br) longest = 1;
    if (gr >= rr && gr >= br) longest = 2;
    // A part of a sorted range is still sorted. Sorting it again would not be a mere waste, as the
    // unstable sort could reorder equal colours.
    if (sorted_by != longest) sort_by_channel(first, length, longest, packed, moved);
    return {weight, longest};
}

// How a box is prepared depends on its own colours alone: each new box is prepared at once on a worker,
// and the cut, which takes the boxes one at a time by their variance, finds most of them ready (or
// prepares one itself when no worker has started it). The boxes' ranges never overlap, so the result is
// the one-thread cut's.
class Preparations {
  public:
    explicit Preparations(std::vector<ColorRef>& refs) : refs_(refs) {
        // One fewer worker than cores, since the cutting thread prepares boxes too; with a single
        // core no worker starts and wait() does all the work.
        const std::size_t workers = std::min<std::size_t>(platform::usable_cores(), 16);
        for (std::size_t i = 1; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    ~Preparations() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        // Idle workers wake and leave; one that is busy finishes its box first. Clearing the
        // vector joins them while the other members still exist.
        changed_.notify_all();
        workers_.clear();
    }

    // Hands the box's range to a worker: nobody else touches it until wait(id).
    void queue(std::size_t id, const Box& box) {
        // Small boxes cost less than the hand-over.
        if (workers_.empty() || box.length < 4096) return;
        {
            std::lock_guard lock(mutex_);
            slots_[id] = {box.start, box.length, box.sorted_by, State::queued, {}};
            queue_.push_back(id);
        }
        changed_.notify_all();
    }

    Prepared wait(std::size_t id, const Box& box) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[id];
        // A box that a worker has begun must be awaited, since its range is being reordered. One
        // still queued or never queued is taken over here: its state goes to none under the lock,
        // so no worker can start it afterwards.
        if (slot.state == State::running) changed_.wait(lock, [&] { return slot.state == State::done; });
        if (slot.state == State::done) {
            slot.state = State::none;
            return slot.result;
        }
        slot.state = State::none;
        lock.unlock();
        return prepare(refs_.data() + box.start, box.length, box.sorted_by, packed_, moved_);
    }

  private:
    enum class State { none, queued, running, done };
    struct Slot {
        std::size_t start = 0;
        std::size_t length = 0;
        int sorted_by = -1;
        State state = State::none;
        Prepared result;
    };

    void work() {
        std::vector<std::uint64_t> packed;
        std::vector<ColorRef> moved;
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const std::size_t id = queue_.front();
            queue_.pop_front();
            Slot& slot = slots_[id];
            // wait() leaves the id in the queue when it takes a box over, so entries may be stale.
            if (slot.state != State::queued) continue;
            slot.state = State::running;
            // Preparing runs unlocked, with this thread's own scratch, so that several boxes
            // progress at once; the result is stored before done is announced.
            lock.unlock();
            const Prepared result =
                prepare(refs_.data() + slot.start, slot.length, slot.sorted_by, packed, moved);
            lock.lock();
            slot.result = result;
            slot.state = State::done;
            changed_.notify_all();
        }
    }

    std::vector<ColorRef>& refs_;
    std::vector<std::uint64_t> packed_;  // the cut's own scratch
    std::vector<ColorRef> moved_;
    std::mutex mutex_;
    // Both the workers and the cut wait on this one, for different conditions, hence notify_all.
    std::condition_variable changed_;
    // Guarded by mutex_ (a running slot's range belongs to its worker alone).
    std::array<Slot, 256> slots_{};
    std::deque<std::size_t> queue_;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;  // last: joined first
};

}  // namespace

std::expected<std::array<Bgra, 256>, std::string> median_cut_palette(const ColorCount& counted,
                                                                     unsigned max_colors,
                                                                     bool reserve_transparent) {
    const auto& seen = counted.colors();
    // palettegen's own range.
    const unsigned boxes_wanted = std::clamp(max_colors, 4u, 256u) - (reserve_transparent ? 1u : 0u);
    if (seen.empty()) return std::unexpected(std::string("aucune couleur dans les images"));

    // palettegen lists its colours by their hash (the low five bits of red, green and blue), each bucket in
    // the order its colours came.
    std::vector<ColorRef> refs(seen.size());
    {
        // A counting sort: `at` first holds bucket sizes, then, through the exchange, starts, so
        // 2, 0, 3 becomes 0, 2, 2. Filling in order keeps the colours of a bucket in their order
        // of arrival, on which later ties depend.
        const auto hash = [](Bgra c) { return (c >> 16 & 31) << 10 | (c >> 8 & 31) << 5 | (c & 31); };
        std::vector<std::size_t> at(1u << 15, 0);
        for (const auto& ref : seen) ++at[hash(ref.color)];
        std::size_t sum = 0;
        for (auto& slot : at) sum += std::exchange(slot, sum);
        for (const auto& ref : seen) refs[at[hash(ref.color)]++] = ref;
    }

    std::vector<Box> boxes;
    boxes.reserve(256);
    boxes.push_back({0, -1, 0, refs.size(), -1});
    boxes[0].color = average(refs, boxes[0]);
    Preparations preparations(refs);
    std::optional<std::size_t> next = 0;
    while (next && boxes[*next].length > 1) {
        const std::size_t id = *next;
        const Prepared prepared = preparations.wait(id, boxes[id]);
        Box& box = boxes[id];
        box.sorted_by = prepared.sorted_by;
        // At least one colour on each side of the split.
        const std::uint64_t median = (prepared.weight + 1) >> 1;
        std::uint64_t below = 0;
        std::size_t split = box.start;
        // Leaves the later part one colour even if the weight sits at the end: counts 5, 1, 1, 1
        // have median 4 and split 1 + 3, while 1, 1, 1, 5 split 3 + 1.
        for (; split + 2 < box.start + box.length; ++split) {
            below += refs[split].count;
            if (below > median) break;
        }
        Box later{0, -1, split + 1, box.start + box.length - (split + 1), box.sorted_by};
        box.length -= later.length;
        box.color = average(refs, box);
        box.variance = -1;
        later.color = average(refs, later);
        boxes.push_back(later);

        next.reset();
        if (boxes.size() == boxes_wanted) break;
        for (const std::size_t made : {id, boxes.size() - 1}) {
            if (boxes[made].length < 2) continue;
            // Must come before queue(), after which a worker may be reordering the range.
            boxes[made].variance = variance(refs, boxes[made]);
            preparations.queue(made, boxes[made]);
        }
        // The next box is the one of the highest variance, the first of equals.
        std::int64_t widest = -1;
        for (std::size_t candidate = 0; candidate < boxes.size(); ++candidate) {
            if (boxes[candidate].length < 2) continue;
            if (boxes[candidate].variance > widest) {
                widest = boxes[candidate].variance;
                next = candidate;
            }
        }
    }

    std::vector<Bgra> colors;
    for (const auto& box : boxes) colors.push_back(box.color);
    std::sort(colors.begin(), colors.end());
    std::array<Bgra, 256> palette{};
    // With fewer boxes than entries the highest colour fills the rest: three boxes repeat
    // colors[2] from index 3 on.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = colors[std::min(i, colors.size() - 1)];
    if (reserve_transparent) palette[255] = 0x0000ff00u;
    return palette;
}

// Each frame is counted by the pixels that changed from the one before it. The last frame of
// `before` stands ahead of the first; without it the first frame is counted whole. A chunk without
// frames gives an empty count, and an empty error text means that `stop` was set.
std::expected<ColorCount, std::string> count_chunk_colors(const std::filesystem::path& chunk,
                                                          const std::optional<std::filesystem::path>& before,
                                                          const std::atomic<bool>& stop) {
    const std::string unreadable(unreadable_frames_text);
    auto frames = read_nut_frames(chunk);
    if (!frames) return std::unexpected(frames.error());
    const std::size_t pixels = static_cast<std::size_t>(frames->width) * frames->height;
    std::vector<Bgra> previous(pixels), current(pixels);
    const auto read_frame = [&](std::ifstream& in, const NutFrames::Frame& frame, std::vector<Bgra>& into) {
        if (frame.size != pixels * sizeof(Bgra)) return false;
        in.seekg(static_cast<std::streamoff>(frame.offset));
        in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(frame.size));
        return static_cast<bool>(in);
    };

    ColorCount counted;
    bool has_previous = false;
    if (before) {
        const auto earlier = read_nut_frames(*before);
        if (!earlier) return std::unexpected(earlier.error());
        std::ifstream in(*before, std::ios::binary);
        if (earlier->frames.empty() || earlier->width != frames->width || earlier->height != frames->height ||
            !read_frame(in, earlier->frames.back(), previous))
            return std::unexpected(unreadable);
        has_previous = true;
    }
    std::ifstream in(chunk, std::ios::binary);
    for (const auto& frame : frames->frames) {
        if (stop.load(std::memory_order_relaxed)) return std::unexpected(std::string());
        if (!read_frame(in, frame, current)) return std::unexpected(unreadable);
        if (has_previous)
            counted.add_changes(previous, current);
        else
            counted.add_frame(current);
        previous.swap(current);
        has_previous = true;
    }
    return counted;
}

bool write_palette(const std::filesystem::path& path, const std::array<Bgra, 256>& palette) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(palette.data()), sizeof(palette));
    // Closing flushes, so a full disk shows in the stream's state before it is tested.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace zafro::image
