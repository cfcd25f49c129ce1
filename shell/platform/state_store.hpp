#pragma once
// A map from a type to one value of that type, owned by the running application and readable
// from every handler. Values never move once stored, so references stay valid for the life
// of the store.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace ruvo::platform {

class StateStore {
 public:
  /// Stores `value` unless a value of type T is already present, in which case the first is
  /// kept and `value` is discarded. Returns true when `value` was stored.
  template <typename T>
  bool manage(T value) {
    std::lock_guard lock(m_mutex);
    const std::type_index key(typeid(T));
    if (m_values.count(key) != 0) {
      return false;
    }
    m_values.emplace(key, Slot{new T(std::move(value)), [](void* p) { delete static_cast<T*>(p); }});
    return true;
  }

  /// The value of type T, or nullptr when none is stored.
  template <typename T>
  T* try_get() {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(std::type_index(typeid(T)));
    return it == m_values.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  /// The value of type T. Asking for a type that was never stored is a programming error
  /// and stops the program.
  template <typename T>
  T& get() {
    T* value = try_get<T>();
    if (value == nullptr) {
      std::abort();
    }
    return *value;
  }

 private:
  using Slot = std::unique_ptr<void, void (*)(void*)>;
  std::mutex m_mutex;
  std::unordered_map<std::type_index, Slot> m_values;
};

}  // namespace ruvo::platform
