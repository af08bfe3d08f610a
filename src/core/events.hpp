#pragma once
// Events from the native side to the page. Implementations must be callable from any thread.

#include <nlohmann/json.hpp>
#include <string_view>

namespace zafro::core {

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Answers false when the event could not be sent; callers ignore that.
    virtual bool emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace zafro::core
