#include "http/stream.h"

#include "core/log.h"
#include "http/connection.h"

namespace ruvo::server::http {

namespace {
constexpr auto k_heartbeat = std::chrono::seconds(1);
}

bool EventStream::write_raw(const std::string& bytes) {
  if (m_gone) {
    return false;
  }
  if (peer_gone(m_io.socket) || !m_io.write(bytes.data(), bytes.size())) {
    m_gone = true;
    return false;
  }
  m_last_write = std::chrono::steady_clock::now();
  return true;
}

bool EventStream::send(const nlohmann::json& event) {
  // Invalid UTF-8 from a model is replaced rather than thrown.
  return write_raw("data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                   "\n\n");
}

bool EventStream::send(std::string_view type, std::string_view text) {
  return send(nlohmann::json{{"type", type}, {"text", text}});
}

bool EventStream::alive() {
  if (m_gone) {
    return false;
  }
  if (peer_gone(m_io.socket)) {
    m_gone = true;
    return false;
  }
  if (std::chrono::steady_clock::now() - m_last_write >= k_heartbeat) {
    return write_raw(": keep-alive\n\n");
  }
  return true;
}

void stream_events(Context& ctx, Producer producer) {
  // httplib picks a compressor from the request's Accept-Encoding when it writes the reply;
  // browsers and the web view always offer one. The request object is httplib's own
  // (non-const) and outlives this reply, so dropping the header here is safe.
  const_cast<httplib::Request&>(ctx.req).headers.erase("Accept-Encoding");
  ctx.res.set_header("Cache-Control", "no-cache");
  // Proxies must pass each event on at once.
  ctx.res.set_header("X-Accel-Buffering", "no");
  const int socket = connection_socket(ctx.req);
  auto shared = std::make_shared<Producer>(std::move(producer));
  ctx.res.set_chunked_content_provider("text/event-stream; charset=utf-8",
                                       [shared, socket](size_t, httplib::DataSink& sink) {
                                         EventStream stream({sink.write, socket});
                                         try {
                                           (*shared)(stream);
                                         } catch (const std::exception& e) {
                                           log_line(std::string("stream failed: ") + e.what());
                                           stream.fail(k_stream_failure);
                                         } catch (...) {
                                           log_line("stream failed with an unknown exception");
                                           stream.fail(k_stream_failure);
                                         }
                                         sink.done();
                                         return true;
                                       });
}

}  // namespace ruvo::server::http
