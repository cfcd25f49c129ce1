#include "channel.hpp"

namespace ruvo::bridge {

std::string callback_script(uint32_t id, const Json& payload) {
  // The payload is JSON text, which is a valid JavaScript expression; invalid UTF-8 from a
  // native string is replaced rather than aborting the dump.
  return "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.runCallback(" +
         std::to_string(id) + "," + payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
         ")";
}

void Channel::send(const Json& message) {
  if (m_closed.load()) {
    return;
  }
  uint64_t index = m_next.fetch_add(1);
  m_sink(callback_script(m_id, Json{{"index", index}, {"message", message}}));
}

void Channel::close() {
  if (m_closed.exchange(true)) {
    return;
  }
  m_sink(callback_script(m_id, Json{{"end", m_next.load()}}));
}

}  // namespace ruvo::bridge
