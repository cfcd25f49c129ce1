#include "child_process.hpp"

namespace ruvo::platform {

std::optional<ChildEvent> ChildEvents::next() {
  std::unique_lock lock(m_mutex);
  m_can_take.wait(lock, [this] { return m_slot.has_value() || m_producers == 0; });
  if (!m_slot) {
    return std::nullopt;
  }
  std::optional<ChildEvent> event = std::move(m_slot);
  m_slot.reset();
  lock.unlock();
  m_can_put.notify_one();
  return event;
}

std::optional<ChildEvent> ChildEvents::try_next() {
  std::unique_lock lock(m_mutex);
  if (!m_slot) {
    return std::nullopt;
  }
  std::optional<ChildEvent> event = std::move(m_slot);
  m_slot.reset();
  lock.unlock();
  m_can_put.notify_one();
  return event;
}

void ChildEvents::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_slot.reset();
  }
  m_can_put.notify_all();
}

void ChildEvents::put(ChildEvent event) {
  std::unique_lock lock(m_mutex);
  m_can_put.wait(lock, [this] { return !m_slot.has_value() || m_closed; });
  if (m_closed) {
    return;
  }
  m_slot = std::move(event);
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
