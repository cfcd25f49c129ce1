/*
 * Implements the locked handle table. Handles come from a counter starting at 1, and removals move
 * resources out into locals that are destroyed after the lock is released.
 */
#include "resources.hpp"

namespace ruvo::bridge {

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(m_mutex);
  uint32_t rid = m_next++;
  m_items.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(uint32_t rid) {
  // Declared before the guard, so it is destroyed after the guard unlocks.
  std::shared_ptr<Resource> dropped;  // destroyed outside the lock
  std::lock_guard lock(m_mutex);
  auto it = m_items.find(rid);
  if (it == m_items.end()) {
    return false;
  }
  dropped = std::move(it->second);
  m_items.erase(it);
  return true;
}

void ResourceTable::clear() {
  std::map<uint32_t, std::shared_ptr<Resource>> dropped;
  std::lock_guard lock(m_mutex);
  dropped.swap(m_items);
}

size_t ResourceTable::size() const {
  std::lock_guard lock(m_mutex);
  return m_items.size();
}

// Static and independent of any table state, so it takes no lock.
std::string ResourceTable::not_found_message(uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

std::shared_ptr<Resource> ResourceTable::get_any(uint32_t rid) const {
  std::lock_guard lock(m_mutex);
  auto it = m_items.find(rid);
  return it == m_items.end() ? nullptr : it->second;
}

}  // namespace ruvo::bridge
