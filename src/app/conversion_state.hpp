#pragma once
// The one shared back-end state: the running export's FFmpeg process, so that a cancel can stop it.

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/process.hpp"

namespace zafro::app {

struct ConversionState {
    // The export that owns `current_child`; a second export is refused while one is registered, so no
    // export can take or kill another one's process.
    struct Entry {
        std::uint64_t owner;
        std::optional<platform::ChildHandle> child;  // empty until the owner's process has started
    };

    // Guards `current_child`; held only to store or take the entry, and by a cancel while it kills.
    std::mutex lock;
    std::optional<Entry> current_child;
};

}  // namespace zafro::app
