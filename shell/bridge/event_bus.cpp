/*
 * Keeps page event listeners per web view behind one mutex and turns an emitted event into page
 * callback scripts. listen takes ids from one counter shared by all web views. unlisten removes a
 * listener only when both its id and its event name match. deliveries builds one callback_script
 * per matching listener, in insertion order. forget drops a web view's whole list.
 */
#include "event_bus.hpp"

#include <algorithm>

#include "channel.hpp"

namespace ruvo::bridge {

std::optional<std::string> EventBus::check_name(std::string_view event) {
  const bool good = !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
  if (good) {
    return std::nullopt;
  }
  return std::string(
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

uint32_t EventBus::listen(const std::string& webview, const std::string& event, uint32_t handler) {
  std::lock_guard lock(m_mutex);
  // Ids are unique across all web views until the 32-bit counter wraps back to 0.
  const uint32_t id = m_next_id++;
  m_listeners[webview].push_back({id, event, handler});
  return id;
}

bool EventBus::unlisten(const std::string& webview, const std::string& event, uint32_t id) {
  std::lock_guard lock(m_mutex);
  auto it = m_listeners.find(webview);
  if (it == m_listeners.end()) {
    return false;
  }
  auto& list = it->second;
  const auto before = list.size();
  // A listener with this id but a different event name is left in place, and false is returned.
  std::erase_if(list, [&](const Listener& l) { return l.id == id && l.event == event; });
  return list.size() != before;
}

std::vector<std::string> EventBus::deliveries(const std::string& webview, const std::string& event,
                                              const Json& payload) const {
  std::vector<std::string> scripts;
  // The scripts are built while the lock is held, so the listener list cannot change midway; the
  // caller runs them afterwards.
  std::lock_guard lock(m_mutex);
  auto it = m_listeners.find(webview);
  if (it == m_listeners.end()) {
    return scripts;
  }
  for (const Listener& l : it->second) {
    if (l.event == event) {
      scripts.push_back(
          callback_script(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}}));
    }
  }
  return scripts;
}

void EventBus::forget(const std::string& webview) {
  std::lock_guard lock(m_mutex);
  m_listeners.erase(webview);
}

}  // namespace ruvo::bridge
