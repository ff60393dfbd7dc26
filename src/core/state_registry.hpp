#pragma once
// The shared states of the application: one reference-counted value per type,
// registered once at start-up and looked up by type by the commands.
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace zz {

// The argument key a command names a state under (it labels the state in error
// replies). A state type declares it as `kStateKey`; types of elsewhere may
// specialise this instead.
template <class T> struct StateKey { static constexpr std::string_view value = T::kStateKey; };

class StateRegistry {
  public:
    // False, keeping the first value, when a state of this type is registered already.
    template <class T> bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        const std::type_index type(typeid(T));
        for (const auto& [t, _] : states_)
            if (t == type) return false;
        states_.emplace_back(type, std::static_pointer_cast<void>(std::move(state)));
        return true;
    }

    // Null when no state of this type is registered.
    template <class T> std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const std::type_index type(typeid(T));
        for (const auto& [t, state] : states_)
            if (t == type) return std::static_pointer_cast<T>(state);
        return nullptr;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_; // in registration order
};

} // namespace zz
