/*
 * Implements the single-place hand-off of ChildEvents. A producer swaps its batch into m_slot and
 * sets m_full. The consumer swaps the slot into m_taken and reads its lines one at a time through
 * m_next. Because both sides swap rather than copy, line storage moves between producer and
 * consumer and is reused. Each side polls m_full briefly before taking the mutex and waiting on
 * its condition variable.
 */
#include <sched.h>

#include "child_process.hpp"

namespace ruvo::platform {

namespace {

// On other architectures this does nothing, and the spin just polls.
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
  // At most 512 polls, returning either way; callers then wait under the lock on the real
  // condition, so the spin only shortens hand-overs.
  for (int i = 0; i < 512 && !ready(); ++i) {
    cpu_relax();
  }
}

}  // namespace

ChildEventBatch ChildEventBatch::single(ChildEvent::Kind kind, std::string_view data) {
  ChildEventBatch batch;
  batch.kind = kind;
  batch.lines.add(data);
  return batch;
}

std::optional<ChildEventView> ChildEvents::take_local() {
  if (m_next < m_taken.lines.size()) {
    return ChildEventView{m_taken.kind, m_taken.lines.line(m_next++), m_taken.code,
                          m_taken.signal};
  }
  return std::nullopt;
}

// Called with the lock held; false means the place is empty, which after the wait means the stream
// has ended.
bool ChildEvents::take_slot(std::unique_lock<std::mutex>& lock) {
  if (!m_full.load(std::memory_order_relaxed)) {
    return false;
  }
  // The finished batch goes into the place, where the next producer picks up its storage.
  std::swap(m_taken, m_slot);
  m_next = 0;
  m_full.store(false, std::memory_order_release);
  // Unlocking before the notify lets the woken producer take the mutex at once.
  lock.unlock();
  m_can_put.notify_one();
  return true;
}

std::optional<ChildEventView> ChildEvents::next_view() {
  if (std::optional<ChildEventView> event = take_local()) {
    return event;
  }
  spin_until([this] { return m_full.load(std::memory_order_acquire); });
  std::unique_lock lock(m_mutex);
  // A batch still in the place is taken even after all producers have finished, so no events are
  // lost at the end.
  m_can_take.wait(lock, [this] { return m_full.load(std::memory_order_relaxed) || m_producers == 0; });
  if (!take_slot(lock)) {
    return std::nullopt;
  }
  return take_local();
}

std::optional<ChildEvent> ChildEvents::next() {
  std::optional<ChildEventView> view = next_view();
  if (!view) {
    return std::nullopt;
  }
  // Copies the data, since the view is only valid until the next take.
  return ChildEvent{view->kind, std::string(view->data), view->code, view->signal};
}

std::optional<ChildEventView> ChildEvents::try_next_view() {
  if (std::optional<ChildEventView> event = take_local()) {
    return event;
  }
  if (!m_full.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  std::unique_lock lock(m_mutex);
  // take_slot checks m_full again under the lock, because close may have emptied the place since
  // the unlocked check.
  if (!take_slot(lock)) {
    return std::nullopt;
  }
  return take_local();
}

// Marks the queue closed and drops the untaken batch, so put discards instead of waiting; m_taken
// belongs to the consumer and is reset outside the lock.
void ChildEvents::close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_slot = {};
    m_full.store(false, std::memory_order_release);
  }
  m_taken = {};
  m_next = 0;
  m_can_put.notify_all();
}

void ChildEvents::put(ChildEventBatch& batch) {
  // A batch without lines is never handed over, so every event needs at least one line to travel.
  if (batch.lines.empty()) {
    return;
  }
  spin_until([this] { return !m_full.load(std::memory_order_acquire); });
  std::unique_lock lock(m_mutex);
  m_can_put.wait(lock, [this] { return !m_full.load(std::memory_order_relaxed) || m_closed; });
  // Once closed, contents are discarded and the producer returns without blocking.
  if (m_closed) {
    batch.lines.clear();
    return;
  }
  // The swap brings back the previous batch with its own kind, so the caller's kind is saved and
  // restored below.
  const ChildEvent::Kind kind = batch.kind;
  std::swap(m_slot, batch);
  m_full.store(true, std::memory_order_release);
  lock.unlock();
  m_can_take.notify_one();
  // What came back is a finished batch: keep its storage, not its contents.
  batch.kind = kind;
  batch.code.reset();
  batch.signal.reset();
  batch.lines.clear();
}

void ChildEvents::producer_done() {
  {
    std::lock_guard lock(m_mutex);
    // When the count reaches zero, notify_all wakes the consumer so it can see the end.
    --m_producers;
  }
  m_can_take.notify_all();
}

}  // namespace ruvo::platform
