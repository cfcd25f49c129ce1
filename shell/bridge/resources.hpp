#pragma once
// Native objects a page refers to by handle (`rid`), kept per web view.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ruvo::bridge {

/// Base of every object kept in a resource table.
class Resource {
 public:
  virtual ~Resource() = default;
};

/// The handles of one web view. Commands that finish on worker threads may add or take
/// resources from there, hence the lock.
class ResourceTable {
 public:
  /// Keeps `resource` and returns its new handle; handles are never reused within a table.
  uint32_t add(std::shared_ptr<Resource> resource);

  /// The resource of `rid` if it exists and is a `T`.
  template <class T>
  std::shared_ptr<T> get(uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get_any(rid));
  }

  /// Removes and returns the resource of `rid` if it exists and is a `T`; a handle of another
  /// type stays in the table.
  template <class T>
  std::shared_ptr<T> take(uint32_t rid) {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(rid);
    if (it == m_items.end()) {
      return nullptr;
    }
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (typed) {
      m_items.erase(it);
    }
    return typed;
  }

  /// Drops the resource of `rid`; false when there was none.
  bool close(uint32_t rid);

  /// Drops every resource (the web view is going away).
  void clear();

  size_t size() const;

  /// The error text for a handle that names nothing of the expected kind.
  static std::string not_found_message(uint32_t rid);

 private:
  std::shared_ptr<Resource> get_any(uint32_t rid) const;

  mutable std::mutex m_mutex;
  std::map<uint32_t, std::shared_ptr<Resource>> m_items;
  uint32_t m_next = 1;
};

}  // namespace ruvo::bridge
