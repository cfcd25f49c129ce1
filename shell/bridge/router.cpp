#include "router.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "command_table.hpp"

namespace ruvo::bridge {
namespace {

constexpr std::string_view k_prefix = "plugin:";

// Compares without an early exit so the time taken says nothing about how much of a guess
// was right.
bool same_key(std::string_view expected, std::string_view received) {
  if (expected.empty() || expected.size() != received.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ received[i]);
  }
  return diff == 0;
}

std::string preview(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 8)) {
    out += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return s.size() > 8 ? out + "..." : out;
}

}  // namespace

void log_error(std::string_view line) {
  std::fprintf(stderr, "[puente] %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true) && sink) {
      sink(Outcome::failure("command " + command + " ended without an answer"));
    }
  }
};

Reply::Reply(std::string command, Sink sink) : m_state(std::make_shared<State>()) {
  m_state->command = std::move(command);
  m_state->sink = std::move(sink);
}

void Reply::send(Outcome outcome) const {
  if (!m_state->answered.exchange(true) && m_state->sink) {
    m_state->sink(std::move(outcome));
  }
}

std::shared_ptr<Channel> Call::channel(ChannelRef ref) const {
  Host* host = &this->host;
  std::string webview = message.webview;
  return std::make_shared<Channel>(
      ref, [host, webview](std::string script) { host->run_script(webview, std::move(script)); });
}

Router::Router(RouterConfig config, Host& host) : m_config(std::move(config)), m_host(host) {}

bool Router::bind(std::string_view identifier, Handler handler) {
  const CommandDef* def = find_command(identifier);
  if (def == nullptr) {
    return false;
  }
  m_handlers[std::string(def->identifier)] = std::move(handler);
  return true;
}

ResourceTable& Router::resources(const std::string& webview) {
  auto& slot = m_resources[webview];
  if (!slot) {
    slot = std::make_unique<ResourceTable>();
  }
  return *slot;
}

void Router::forget_webview(const std::string& webview) {
  m_events.forget(webview);
  if (auto it = m_resources.find(webview); it != m_resources.end()) {
    it->second->clear();
  }
}

Disposition Router::handle(const PageMessage& message, Reply::Sink sink) {
  // 1. Invoke key. Anything we cannot read carries no valid key either.
  Json body = Json::parse(message.body, nullptr, false);
  const Json* key = nullptr;
  if (body.is_object()) {
    auto it = body.find("key");
    if (it != body.end() && it->is_string()) {
      key = &*it;
    }
  }
  std::string_view received = key ? std::string_view(key->get_ref<const std::string&>()) : "";
  bool app_key = same_key(m_config.app_key, received);
  bool remote_key = !app_key && same_key(m_config.remote_key, received);
  if (!app_key && !remote_key) {
    // The expected key is a secret: only what the sender claimed is worth logging.
    log_error("petición con clave de invocación incorrecta descartada (recibida: \"" +
              preview(received) + "\", página: " + message.page_uri + ")");
    return Disposition::Dropped;
  }
  auto cmd_it = body.find("cmd");
  if (cmd_it == body.end() || !cmd_it->is_string()) {
    log_error("petición sin comando descartada (página: " + message.page_uri + ")");
    return Disposition::Dropped;
  }
  const std::string& identifier = cmd_it->get_ref<const std::string&>();
  Reply reply(identifier, std::move(sink));

  // 2. Origin. A page that was given the remote key is remote whatever the web view's address
  // says now: the address changes when a navigation starts, before the old page is gone.
  std::vector<std::string_view> schemes(m_config.scheme_names.begin(),
                                        m_config.scheme_names.end());
  Origin origin = classify_origin(message.page_uri, m_config.app_origin, schemes);
  if (remote_key && origin.kind == OriginKind::AppContent) {
    origin = Origin{OriginKind::Remote, message.page_uri};
  }

  // Identifiers without the prefix name application commands; the shell registers none.
  if (!identifier.starts_with(k_prefix)) {
    if (origin.kind == OriginKind::AppContent) {
      reply.reject("Command " + identifier + " not found");
    } else {
      reply.reject("Command " + identifier + " not allowed by ACL");
    }
    return Disposition::Answered;
  }

  // 3. Permission, before anything looks at the service.
  if (lookup_permission(identifier, message.window, message.webview, origin).empty()) {
    reply.reject("Command " + identifier + " not allowed by ACL");
    return Disposition::Answered;
  }

  // 4. Dispatch.
  const CommandDef& def = *find_command(identifier);
  auto handler = m_handlers.find(def.identifier);
  if (handler == m_handlers.end() || !handler->second) {
    reply.reject("Command " + std::string(def.name) + " not found");
    return Disposition::Answered;
  }

  // 5 and 6. Arguments are read by the command; its errors become the page's error.
  static const Json k_no_args = Json::object();
  auto payload_it = body.find("payload");
  const Json& payload = payload_it == body.end() ? k_no_args : *payload_it;
  Args args(def.name, payload);
  Call call{def, message, args, m_host, resources(message.webview), m_events, m_config, reply};
  try {
    handler->second(call);
  } catch (const ArgError& e) {
    reply.reject(e.what());
  } catch (const std::exception& e) {
    reply.reject("command " + std::string(def.name) + " failed: " + e.what());
  }
  return Disposition::Answered;
}

}  // namespace ruvo::bridge
