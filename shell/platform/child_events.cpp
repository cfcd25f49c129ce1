#include <sched.h>

#include "child_process.hpp"

namespace ruvo::platform {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waits a little for `ready` without sleeping; the caller blocks properly afterwards.
template <typename Ready>
void spin_until(Ready ready) {
  for (int i = 0; i < 512 && !ready(); ++i) {
    cpu_relax();
  }
}

}  // namespace

std::optional<ChildEvent> ChildEvents::take_local() {
  if (m_next < m_taken.size()) {
    return std::move(m_taken[m_next++]);
  }
  return std::nullopt;
}

bool ChildEvents::take_slot(std::unique_lock<std::mutex>& lock) {
  if (m_slot.empty()) {
    return false;
  }
  m_taken.swap(m_slot);
  m_slot.clear();
  m_next = 0;
  m_full.store(false, std::memory_order_release);
  lock.unlock();
  m_can_put.notify_one();
  return true;
}

std::optional<ChildEvent> ChildEvents::next() {
  if (std::optional<ChildEvent> event = take_local()) {
    return event;
  }
  spin_until([this] { return m_full.load(std::memory_order_acquire); });
  std::unique_lock lock(m_mutex);
  m_can_take.wait(lock, [this] { return !m_slot.empty() || m_producers == 0; });
  if (!take_slot(lock)) {
    return std::nullopt;
  }
  return take_local();
}

std::optional<ChildEvent> ChildEvents::try_next() {
  if (std::optional<ChildEvent> event = take_local()) {
    return event;
  }
  if (!m_full.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  std::unique_lock lock(m_mutex);
  if (!take_slot(lock)) {
    return std::nullopt;
  }
  return take_local();
}

void ChildEvents::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_slot.clear();
    m_full.store(false, std::memory_order_release);
  }
  m_taken.clear();
  m_next = 0;
  m_can_put.notify_all();
}

void ChildEvents::put(ChildEvent event) {
  std::vector<ChildEvent> one;
  one.push_back(std::move(event));
  put_all(std::move(one));
}

void ChildEvents::put_all(std::vector<ChildEvent> events) {
  if (events.empty()) {
    return;
  }
  spin_until([this] { return !m_full.load(std::memory_order_acquire); });
  std::unique_lock lock(m_mutex);
  m_can_put.wait(lock, [this] { return m_slot.empty() || m_closed; });
  if (m_closed) {
    return;
  }
  m_slot = std::move(events);
  m_full.store(true, std::memory_order_release);
  lock.unlock();
  m_can_take.notify_one();
}

void ChildEvents::producer_done() {
  {
    std::lock_guard lock(m_mutex);
    --m_producers;
  }
  m_can_take.notify_all();
}

}  // namespace ruvo::platform
