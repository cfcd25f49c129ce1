#pragma once
// The page-visible event bus: a page listens to named events with one of its callbacks and
// emits events to itself. Listeners belong to one web view and go with its page; an event
// never reaches another window's page.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"

namespace ruvo::bridge {

class EventBus {
 public:
  /// Why a name is refused, or nullopt for a good one: non-empty, only letters, digits and
  /// "-", "/", ":", "_".
  static std::optional<std::string> check_name(std::string_view event);

  /// Registers page callback `handler` of `webview` for `event`; returns the listener's id.
  uint32_t listen(const std::string& webview, const std::string& event, uint32_t handler);

  /// Removes listener `id` of `event`; false when `webview` has no such listener.
  bool unlisten(const std::string& webview, const std::string& event, uint32_t id);

  /// One script per listener of `event` in `webview`, each handing {event, id, payload} to
  /// its callback, in the order the listeners were added.
  std::vector<std::string> deliveries(const std::string& webview, const std::string& event,
                                      const Json& payload) const;

  /// Drops every listener of `webview` (its page went away).
  void forget(const std::string& webview);

 private:
  struct Listener {
    uint32_t id;
    std::string event;
    uint32_t handler;
  };
  mutable std::mutex m_mutex;
  uint32_t m_next_id = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> m_listeners;
};

}  // namespace ruvo::bridge
