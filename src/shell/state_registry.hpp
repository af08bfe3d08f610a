#pragma once
// Shared values handed to commands, one per type.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace zafro::shell {

// Filled by the setup step on the UI thread before any command runs; read-only afterwards.
class StateRegistry {
  public:
    // Registers a T built from `args`; a second registration of the same type keeps the first.
    template <class T, class... Args>
    T& manage(Args&&... args) {
        auto [at, added] = values_.try_emplace(std::type_index(typeid(T)));
        if (added) at->second = std::make_shared<T>(std::forward<Args>(args)...);
        return *static_cast<T*>(at->second.get());
    }

    template <class T>
    T* get() const {
        const auto at = values_.find(std::type_index(typeid(T)));
        return at == values_.end() ? nullptr : static_cast<T*>(at->second.get());
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zafro::shell
