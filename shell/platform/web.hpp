#pragma once
// What the web content can ask of the native side: custom URI schemes, page-to-native
// messages with a reply, and scripts added to every page.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <string_view>

namespace ruvo::platform {

/// The shell host's own origin, under which the embedded front-end is served. Windows keeps
/// http://app.localhost; here it is a custom scheme on the web context.
inline constexpr std::string_view k_app_scheme = "app";
inline constexpr std::string_view k_app_origin = "app://localhost";

/// One request for a registered URI scheme.
struct SchemeRequest {
  std::string uri;     // the full request address, e.g. "app://localhost/index.html"
  std::string method;  // "GET", "POST", ... (upper case)
};

/// The answer to a scheme request. `body` holds raw bytes.
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Runs on a worker thread, so that decoding a large answer never stalls the window; may run
/// on several threads at once. The answer is handed to the web view on the main thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

/// Which frames an injected script runs in.
enum class ScriptFrames { TopOnly, All };

/// A message the page sent with `window.webkit.messageHandlers.<name>.postMessage(body)`.
struct PageMessage {
  std::string window_label;
  std::string page_uri;  // the top page's address when the message arrived
  std::string body;      // the posted string (a non-string is given as its JSON text)
};

/// Settles the promise the page got from postMessage(). Answer it once, now or later, from any
/// thread (the answer is delivered on the main thread). A reply dropped unanswered rejects the
/// page's promise with "no reply".
class MessageReply {
 public:
  struct Impl;
  explicit MessageReply(std::unique_ptr<Impl> impl);
  ~MessageReply();
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;

  /// Resolves the page's promise with the value of `json` (JSON text; invalid JSON resolves
  /// with null).
  void resolve_json(const std::string& json);
  /// Rejects the page's promise with an Error whose message is `message`.
  void reject(const std::string& message);
  bool answered() const;

 private:
  std::unique_ptr<Impl> m_impl;
};

using PageMessageHandler = std::function<void(const PageMessage&, std::shared_ptr<MessageReply>)>;

}  // namespace ruvo::platform
