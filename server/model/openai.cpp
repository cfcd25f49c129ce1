/*
 * Connects the chat server to any OpenAI-compatible service through libcurl. cached_models fetches
 * GET {base}/models and caches the result, failure included, for k_models_ttl. stream and turn
 * each build a JSON body and hand it, with a Transfer, to post_stream for one streamed POST.
 * libcurl's write callback checks the HTTP status once and frames server-sent events with
 * UpstreamEventReader. Each event's delta then goes to the piece sink, the text sink or the
 * tool-call assembler. Stopping comes from a sink returning false or from the progress callback
 * polling still_wanted or cancel. post_stream then turns Transfer's flags into one result in a
 * fixed order of priority.
 */
#include "model/openai.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "http/json.h"
#include "model/base64.h"
#include "model/references.h"
#include "model/tool_calls.h"

namespace ruvo::server::model {

namespace {

using nlohmann::json;

// curl_global_init must run once before any handle is used and is not thread safe itself, so
// call_once guards it even when providers are built concurrently.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the header list and the handle when it goes out of scope, so every return path in the
// callers releases both.
struct Curl {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Curl() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// Only the Authorization header is appended here. Callers append their own headers and must set
// CURLOPT_HTTPHEADER themselves afterwards.
void common_options(Curl& c, const std::string& url, const std::string& key) {
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when transfers run
  // on several threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 10L);
  // A service that stays silent for two minutes is gone; a slow one is fine.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With a limit of 1 byte per second for 120 seconds, the transfer is dropped only after two
  // minutes of silence.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 120L);
  // Restricts the base URL to http and https, so other schemes libcurl knows are refused.
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!key.empty()) {
    // An empty key sends no Authorization header at all, as the no-key test checks.
    c.headers = curl_slist_append(c.headers, ("Authorization: Bearer " + key).c_str());
  }
}

// Example: a 400-byte body with max 300 keeps its first 300 bytes followed by "…". Shorter input
// is returned unchanged.
std::string cut(std::string s, size_t max) {
  if (s.size() > max) {
    s.resize(max);
    s += "…";
  }
  return s;
}

// A readable sentence out of an upstream error body ({"error":{"message":...}} or text).
json parse_upstream(std::string_view text) {
  // Any parse problem yields a null json, so callers testing is_object or contains simply fall
  // through.
  http::JsonProblem problem = http::JsonProblem::None;
  json j = http::parse_json(text, problem);
  return problem == http::JsonProblem::None ? j : json();
}

// {"error":{"message":"Invalid API key"}} gives "Invalid API key", and {"error":"x"} gives "x".
// Anything else falls back to the raw body cut to 300 bytes. An empty body therefore gives "".
std::string upstream_error_text(const std::string& body) {
  auto j = parse_upstream(body);
  if (j.is_object() && j.contains("error")) {
    const auto& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      return e["message"].get<std::string>();
    }
    if (e.is_string()) {
      return e.get<std::string>();
    }
  }
  return cut(body, 300);
}

// Files are folded into the text. Without images the content is a plain string. With images it
// becomes an array: one text part, then one image_url part per image, in order.
json message_json(const Turn& t) {
  std::string text = t.content;
  for (const auto& f : t.files) {
    // Text files reach the model inline; other formats only by name, since this provider
    // has no document reader.
    if (looks_like_text(f.data)) {
      // The file's contents go inside a fenced block headed by its name, after the message text.
      text += "\n\nArchivo " + f.name + ":\n```\n" + f.data + "\n```";
    } else {
      text += "\n\n[Archivo adjunto: " + f.name + "]";
    }
  }
  if (t.images.empty()) {
    return {{"role", t.role}, {"content", text}};
  }
  json parts = json::array();
  parts.push_back({{"type", "text"}, {"text", text}});
  for (const auto& url : t.images) {
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
  }
  return {{"role", t.role}, {"content", parts}};
}

}  // namespace

// Bytes collect in m_line across calls, so a line split between two chunks is still framed
// correctly. Lines other than "data:" lines and blank lines are dropped, such as ": comment" or
// "event:".
bool UpstreamEventReader::feed(std::string_view bytes,
                               const std::function<bool(const std::string&)>& on_data) {
  for (char c : bytes) {
    if (c != '\n') {
      m_line += c;
      continue;
    }
    // Dropping a trailing CR lets CRLF-framed streams work like LF ones.
    if (!m_line.empty() && m_line.back() == '\r') {
      m_line.pop_back();
    }
    if (m_line.empty()) {
      if (m_has_data) {
        // The string is cleared after being moved from, so the next event's data starts empty.
        std::string data = std::move(m_data);
        m_data.clear();
        m_has_data = false;
        // A false return stops at once. The rest of this call's bytes are discarded, not buffered.
        if (!on_data(data)) {
          return false;
        }
      }
    } else if (m_line.rfind("data:", 0) == 0) {
      // One optional space after "data:" is dropped. Several data lines in one event are joined
      // with '\n', so "data: b1" and "data: b2" give "b1\nb2".
      std::string_view v(m_line);
      v.remove_prefix(5);
      if (!v.empty() && v.front() == ' ') {
        v.remove_prefix(1);
      }
      if (m_has_data) {
        m_data += '\n';
      }
      m_data += v;
      m_has_data = true;
    }
    m_line.clear();
  }
  return true;
}

std::string UpstreamEventReader::finish() {
  // A final "data:" line that never got its newline is completed with one "\n". That adds it to
  // m_data without dispatching, and the data is then returned here instead.
  if (m_line.rfind("data:", 0) == 0) {
    feed("\n", [](const std::string&) { return true; });
  }
  std::string data = m_has_data ? std::move(m_data) : std::string();
  m_data.clear();
  m_line.clear();
  m_has_data = false;
  return data;
}

OpenAiProvider::OpenAiProvider(std::string base_url, std::string key)
    : m_base(std::move(base_url)), m_key(std::move(key)) {
  // Stripping trailing slashes keeps m_base + "/models" from containing "//". For example,
  // ".../v1/" becomes ".../v1".
  while (!m_base.empty() && m_base.back() == '/') {
    m_base.pop_back();
  }
  global_init();
}

std::vector<ModelInfo> OpenAiProvider::cached_models() {
  // One request at a time: callers that arrive during a fetch wait for its result instead
  // of sending their own. Failures are kept as long as successes are fresh, so a service
  // that is down costs one time-out per period, not one per request.
  std::lock_guard fetching(m_fetch_mu);
  {
    // m_fetched_once tells a real fetch time apart from the default time point. Within 30 seconds
    // of a fetch, a copy of the cached list is returned.
    std::lock_guard lock(m_mu);
    if (m_fetched_once && std::chrono::steady_clock::now() - m_fetched < k_models_ttl) {
      return m_models;
    }
  }
  Curl c;
  std::string body;
  common_options(c, m_base + "/models", m_key);
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  // The list request gets a 5-second total limit, unlike chat streams, which are bounded only by
  // the low-speed rule.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
        auto* b = static_cast<std::string*>(ud);
        if (b->size() > (4u << 20)) {
          return 0;
        }
        try {
          b->append(p, s * n);
        } catch (...) {
          return 0;  // nothing may cross libcurl's C frames
        }
        return s * n;
      });
  long status = 0;
  std::vector<ModelInfo> list;
  // A transport failure, a non-2xx status or an unexpected body all leave list empty. That empty
  // list is cached just like a successful one.
  if (curl_easy_perform(c.h) == CURLE_OK &&
      curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status / 100 == 2) {
    auto j = parse_upstream(body);
    if (j.is_object() && j.contains("data") && j["data"].is_array()) {
      for (const auto& m : j["data"]) {
        // Entries without a string "id" are skipped. The id also serves as the label.
        if (m.is_object() && m.contains("id") && m["id"].is_string()) {
          std::string id = m["id"].get<std::string>();
          list.push_back({id, id, "Modelo servido por " + m_base, true});
        }
      }
    }
  }
  std::lock_guard lock(m_mu);
  m_models = std::move(list);
  m_fetched = std::chrono::steady_clock::now();
  m_fetched_once = true;
  return m_models;
}

std::vector<ModelInfo> OpenAiProvider::models() { return cached_models(); }

// Linear search over the cached list, so a call may trigger a fetch and block on m_fetch_mu.
bool OpenAiProvider::serves(std::string_view model) {
  for (const auto& m : cached_models()) {
    if (m.id == model) {
      return true;
    }
  }
  return false;
}

namespace {

// Holds one request's state, shared by libcurl's callbacks and post_stream. The pointers do not
// own what they point to and must stay valid for the whole curl_easy_perform. A null pointer turns
// that route off.
struct Transfer {
  // Chat streams hand pieces to `sink`; tool turns hand text to `on_text` and calls to `calls`.
  const PieceSink* sink = nullptr;
  const TextSink* on_text = nullptr;
  ToolCallAssembler* calls = nullptr;
  const std::function<bool()>* still_wanted = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* h = nullptr;
  std::string failure;  // something of ours failed inside a callback
  UpstreamEventReader reader;
  std::string error_body;  // a refused request's body
  std::string stream_error;  // an error object inside the stream
  // refused is set from the status seen at the first body bytes. done means "[DONE]" arrived, and
  // checked_status makes the status be read only once.
  bool refused = false;
  bool cancelled = false;
  bool done = false;
  bool checked_status = false;

  // One event of the upstream stream; false stops the transfer.
  bool on_event(const std::string& data) {
    // Returning false here makes write return 0, so libcurl ends with a write error. post_stream
    // checks done before the curl code, so the stream still counts as Completed. Anything sent
    // after "[DONE]" is never read.
    if (data == "[DONE]") {
      done = true;
      return false;
    }
    auto j = parse_upstream(data);
    // Events that are not JSON objects, such as unparsable text, are skipped without ending the
    // stream.
    if (!j.is_object()) {
      return true;
    }
    // A non-null "error" ends the stream, and its sentence comes from the raw event text.
    if (j.contains("error") && !j["error"].is_null()) {
      stream_error = upstream_error_text(data);
      return false;
    }
    if (!j.contains("choices") || !j["choices"].is_array() || j["choices"].empty()) {
      return true;
    }
    // Only the first choice is read. Other choices are ignored.
    const auto& choice = j["choices"][0];
    if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) {
      return true;
    }
    const auto& delta = choice["delta"];
    // Tool-call fragments go to the assembler only when one is attached, which happens only in
    // turn().
    if (calls != nullptr && delta.contains("tool_calls")) {
      calls->add(delta["tool_calls"]);
    }
    // "reasoning_content" is tried before "reasoning". The break stops a delta that carries both
    // from producing two thinking pieces.
    for (const char* field : {"reasoning_content", "reasoning"}) {
      if (sink != nullptr && delta.contains(field) && delta[field].is_string()) {
        const auto& s = delta[field].get_ref<const std::string&>();
        if (!s.empty() && !(*sink)(PieceKind::Thinking, s)) {
          cancelled = true;
          return false;
        }
        break;
      }
    }
    // Empty content, such as a role-only delta, produces no piece. Text goes to sink in stream()
    // and to on_text in turn().
    if (delta.contains("content") && delta["content"].is_string()) {
      const auto& s = delta["content"].get_ref<const std::string&>();
      if (s.empty()) {
        return true;
      }
      if (sink != nullptr && !(*sink)(PieceKind::Text, s)) {
        cancelled = true;
        return false;
      }
      if (on_text != nullptr) {
        (*on_text)(s);
      }
    }
    return true;
  }

  // libcurl calls this at least once a second, also while the service sends nothing.
  int progress() {
    // Unlike write, this runs even when no bytes arrive, so a silent upstream can still be
    // cancelled. An empty still_wanted function is treated as "still wanted".
    try {
      if ((still_wanted != nullptr && *still_wanted && !(*still_wanted)()) ||
          (cancel != nullptr && cancel->load())) {
        cancelled = true;
        return 1;  // aborts the transfer
      }
      return 0;
    } catch (...) {
      failure = "The answer could not be passed on.";
      return 1;
    }
  }

  // Returning 0 makes libcurl abort the transfer. The message left in failure outranks every other
  // outcome in post_stream.
  size_t write(const char* p, size_t n) {
    // Nothing may be thrown through libcurl's C frames.
    try {
      return write_unguarded(p, n);
    } catch (const std::exception& e) {
      failure = std::string("The answer could not be passed on: ") + e.what();
      return 0;
    } catch (...) {
      failure = "The answer could not be passed on.";
      return 0;
    }
  }

  // The status is read when the first body bytes arrive. A refused body is kept up to 8192 bytes
  // while every byte is still acknowledged, so the transfer runs to its end. For example, 10000
  // bytes into an empty error_body append 8192.
  size_t write_unguarded(const char* p, size_t n) {
    if (!checked_status) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      refused = status / 100 != 2;
      checked_status = true;
    }
    if (refused) {
      if (error_body.size() < 8192) {
        error_body.append(p, std::min(n, 8192 - error_body.size()));
      }
      return n;
    }
    bool go_on = reader.feed(std::string_view(p, n),
                             [this](const std::string& d) { return on_event(d); });
    // Returning 0 when on_event says stop aborts the transfer with a write error.
    return go_on ? n : 0;
  }
};

}  // namespace

namespace {

// One streamed POST {base}/chat/completions, shared by chat answers and tool turns: the
// transfer's handlers see every event; the end is told apart here once for both.
Result<StreamEnd> post_stream(const std::string& url, const std::string& key, const json& body,
                              Transfer& tr) {
  // The replace error handler substitutes invalid UTF-8 in strings instead of letting dump throw.
  std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  Curl c;
  // write_unguarded reads the status through tr.h. The pointer is reset after perform because c's
  // handle dies at the end of this function.
  tr.h = c.h;
  common_options(c, url, key);
  c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
  c.headers = curl_slist_append(c.headers, "Accept: text/event-stream");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  // POSTFIELDS does not copy the data, so payload must live until perform returns, as this local
  // does.
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &tr);
  curl_easy_setopt(
      c.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) -> size_t {
        return static_cast<Transfer*>(ud)->write(p, s * n);
      });
  // Without NOPROGRESS set to 0 the progress callback is never called, and cancel or still_wanted
  // would be seen only while data flows.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &tr);
  curl_easy_setopt(
      c.h, CURLOPT_XFERINFOFUNCTION,
      +[](void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<Transfer*>(ud)->progress();
      });
  CURLcode rc = curl_easy_perform(c.h);
  tr.h = nullptr;

  // The order matters: our own failure, then cancellation, stream error, "[DONE]", HTTP refusal,
  // then transport failure. Every callback abort also leaves rc non-OK, so checking rc earlier
  // would turn a clean "[DONE]" into an error.
  if (!tr.failure.empty()) {
    return Error{tr.failure};
  }
  if (tr.cancelled) {
    return StreamEnd::Cancelled;
  }
  if (!tr.stream_error.empty()) {
    return Error{"The model service reported an error: " + tr.stream_error};
  }
  if (tr.done) {
    return StreamEnd::Completed;
  }
  // A refused transfer accepted all its bytes, so rc is usually CURLE_OK, which is why this comes
  // before the rc check. A 401 with {"error":{"message":"Invalid API key"}} gives "The model
  // service answered HTTP 401: Invalid API key".
  if (tr.refused) {
    long status = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    std::string detail = upstream_error_text(tr.error_body);
    return Error{"The model service answered HTTP " + std::to_string(status) +
                 (detail.empty() ? std::string(".") : ": " + detail)};
  }
  // This covers refused connections and connections dropped mid-answer without "[DONE]".
  if (rc != CURLE_OK) {
    return Error{std::string("The connection to the model service failed: ") +
                 curl_easy_strerror(rc) + "."};
  }
  // The body ended cleanly without "[DONE]": some services stop like that.
  std::string last = tr.reader.finish();
  // A last event not closed by a blank line is still delivered. Its return value is ignored
  // because the stream is over anyway.
  if (!last.empty()) {
    tr.on_event(last);
    if (tr.cancelled) {
      return StreamEnd::Cancelled;
    }
    if (!tr.stream_error.empty()) {
      return Error{"The model service reported an error: " + tr.stream_error};
    }
  }
  return StreamEnd::Completed;
}

// Any value outside the four cases falls back to "user".
const char* role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  return "user";
}

// Unlike message_json, files are not expanded here. An assistant message with calls gets
// "tool_calls", and its content is null when its text is empty. A tool result carries
// "tool_call_id" so the service can match it to its call.
json tool_message_json(const Message& m) {
  json out = {{"role", role_name(m.role)}};
  if (m.images.empty()) {
    out["content"] = m.content;
  } else {
    json parts = json::array();
    parts.push_back({{"type", "text"}, {"text", m.content}});
    for (const auto& url : m.images) {
      parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    }
    out["content"] = parts;
  }
  if (m.role == Role::Assistant && !m.calls.empty()) {
    json calls = json::array();
    for (const auto& c : m.calls) {
      calls.push_back({{"id", c.id},
                       {"type", "function"},
                       {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    }
    out["tool_calls"] = calls;
    if (m.content.empty()) {
      out["content"] = nullptr;
    }
  }
  if (m.role == Role::Tool) {
    out["tool_call_id"] = m.call_id;
  }
  return out;
}

}  // namespace

// The "tools" key is left out when there are none. A null parameters schema is sent as {}, so each
// function always has an object there.
json tool_turn_body(const ToolTurnRequest& request) {
  json messages = json::array();
  for (const auto& m : request.messages) {
    messages.push_back(tool_message_json(m));
  }
  json body = {{"model", request.model}, {"messages", messages}, {"stream", true}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& t : request.tools) {
      tools.push_back({{"type", "function"},
                       {"function",
                        {{"name", t.name},
                         {"description", t.description},
                         {"parameters", t.parameters.is_null() ? json::object() : t.parameters}}}});
    }
    body["tools"] = tools;
  }
  return body;
}

// Only sink and still_wanted are attached. With no assembler or text sink, tool_calls deltas are
// ignored.
Result<StreamEnd> OpenAiProvider::stream(const ChatRequest& request, const PieceSink& sink) {
  json messages = json::array();
  for (const auto& t : turns_with_references(request)) {
    messages.push_back(message_json(t));
  }
  json body = {{"model", request.model}, {"messages", messages}, {"stream", true}};
  Transfer tr;
  tr.sink = &sink;
  tr.still_wanted = &request.still_wanted;
  return post_stream(m_base + "/chat/completions", m_key, body, tr);
}

Result<ToolTurnReply> OpenAiProvider::turn(const ToolTurnRequest& request, const TextSink& on_text,
                                           const std::atomic<bool>& cancel) {
  ToolTurnReply reply;
  ToolCallAssembler calls;
  // Text is collected into reply and also forwarded when the caller supplied on_text, which may be
  // empty.
  TextSink collect = [&](std::string_view piece) {
    reply.text += piece;
    if (on_text) {
      on_text(piece);
    }
  };
  Transfer tr;
  tr.on_text = &collect;
  tr.calls = &calls;
  tr.cancel = &cancel;
  auto ended = post_stream(m_base + "/chat/completions", m_key, tool_turn_body(request), tr);
  // Transport and service errors pass through unchanged. A cancellation becomes an Error, not a
  // value, so a caller of turn always sees a stopped turn as a failure.
  if (!ended) {
    return Error{ended.error()};
  }
  if (ended.value() == StreamEnd::Cancelled) {
    return Error{"Cancelado."};
  }
  // The assembled calls are taken only after a completed stream.
  reply.calls = calls.calls();
  return reply;
}

}  // namespace ruvo::server::model
