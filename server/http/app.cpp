#include "http/app.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <filesystem>

#include <cerrno>
#include <thread>

#include "core/log.h"
#include "http/connection.h"
#include "http/guard.h"
#include "http/response.h"

namespace ruvo::server::http {

namespace {
// httplib serves a connection on one thread from its first byte to its last, so a fixed
// pool lets a few dozen clients that trickle their requests (or streaming answers) hold
// every worker while everyone else waits. Each connection gets its own thread instead, up
// to a cap; connections past the cap wait for a thread to finish.
constexpr size_t k_threads_per_listener = 1024;

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t cap) : m_cap(cap) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(m_mu);
    if (m_running >= m_cap) {
      m_waiting.push_back(std::move(fn));
      return;
    }
    ++m_running;
    std::thread([this, first = std::move(fn)]() mutable { serve(std::move(first)); }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(m_mu);
    m_done.wait(lock, [this] { return m_running == 0; });
  }

 private:
  void serve(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(m_mu);
      if (m_waiting.empty()) {
        if (--m_running == 0) {
          m_done.notify_all();
        }
        return;
      }
      fn = std::move(m_waiting.front());
      m_waiting.pop_front();
    }
  }

  const size_t m_cap;
  std::mutex m_mu;
  std::condition_variable m_done;
  std::deque<std::function<void()>> m_waiting;
  size_t m_running = 0;
};
// Bodies are counted against each route's own limit as they arrive (chunked or not); this
// is only httplib's backstop for the declared length.
constexpr size_t k_max_body = 512 * 1024 * 1024;
// httplib listens with a backlog of 5, so a burst of new connections (many answers
// streaming at once) is refused. Listening again on the bound socket lengthens the queue.
void widen_backlog(int sock) {
  if (sock >= 0) {
    ::listen(sock, SOMAXCONN);
  }
}
}  // namespace

App::App(const Router& router, StaticFiles files, ConnectionRules rules)
    : m_router(router),
      m_files(std::move(files)),
      m_limits(std::make_unique<ConnectionLimits>(rules)) {}

App::~App() { stop(); }

std::unique_ptr<httplib::Server> App::make_server(int& sock) {
  std::unique_ptr<httplib::Server> s = std::make_unique<LimitedServer>(*m_limits);
  s->new_task_queue = [] { return new ConnectionThreads(k_threads_per_listener); };
  s->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this Nagle + delayed ACK add 40 ms.
  s->set_tcp_nodelay(true);
  // httplib's default sets SO_REUSEPORT, which lets a second ruvo-backend bind the same port
  // and silently take half the requests. Only SO_REUSEADDR: a second copy fails to start.
  s->set_socket_options([&sock](socket_t fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sock = fd;
  });
  s->set_payload_max_length(k_max_body);
  s->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return guard(req, res) ? httplib::Server::HandlerResponse::Handled
                           : httplib::Server::HandlerResponse::Unhandled;
  });
  auto all = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // Methods with a body get a reader, so the route's limit applies while the body arrives
  // instead of after httplib has kept all of it in memory.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { handle(req, res, &reader); };
  s->Get(".*", all);
  s->Post(".*", with_body);
  s->Put(".*", with_body);
  s->Patch(".*", with_body);
  s->Delete(".*", with_body);
  s->Options(".*", all);
  // Replies httplib makes itself (bad request line, body too large, ...) still get a sentence.
  s->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A reply written by a content provider (send_error_and_close) has its sentence already.
    if (res.body.empty() && !res.content_provider_) {
      std::string msg = res.status == 413 ? "The request body is too large."
                                          : "The request could not be handled.";
      res.set_content(msg, "text/plain; charset=utf-8");
    }
  });
  s->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_error(res, 500, "Something went wrong in the local server. Please try again.");
      });
  return s;
}

Status App::bind(int port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    m_v4 = make_server(m_v4_sock);
    int bound = port;
    if (port == 0) {
      bound = m_v4->bind_to_any_port("127.0.0.1");
      if (bound <= 0) {
        return Error{"Cannot listen on 127.0.0.1."};
      }
    } else if (!m_v4->bind_to_port("127.0.0.1", port)) {
      return Error{"Cannot listen on 127.0.0.1:" + std::to_string(port) +
                   " (is another ruvo-backend running?)."};
    }
    widen_backlog(m_v4_sock);
    m_v6 = make_server(m_v6_sock);
    errno = 0;
    if (m_v6->bind_to_port("::1", bound)) {
      widen_backlog(m_v6_sock);
      m_port = bound;
      return Ok{};
    }
    int err = errno;
    m_v6.reset();
    if (err == EADDRINUSE) {
      if (port == 0) {
        m_v4.reset();
        continue;  // the free v4 port is taken on v6: try another one
      }
      m_v4.reset();
      return Error{"Cannot listen on [::1]:" + std::to_string(port) +
                   " (is another ruvo-backend running?)."};
    }
    log_line("IPv6 loopback is not available; listening on 127.0.0.1 only");
    m_port = bound;
    return Ok{};
  }
  return Error{"Cannot find a free port on both loopback addresses."};
}

void App::run() {
  std::thread v6;
  if (m_v6) {
    v6 = std::thread([this] { m_v6->listen_after_bind(); });
  }
  if (m_v4) {
    m_v4->listen_after_bind();
  }
  if (v6.joinable()) {
    v6.join();
  }
}

void App::stop() {
  m_limits->stop();
  if (m_v4) {
    m_v4->stop();
  }
  if (m_v6) {
    m_v6->stop();
  }
}

const Router::Route* App::open_route(const httplib::Request& req) const {
  Method m = Method::Get;
  if (req.method != "OPTIONS" && !parse_method(req.method, m)) {
    return nullptr;
  }
  auto found = m_router.find(m, req.path);
  return found.route != nullptr && found.route->options.cors == Cors::AnyOrigin ? found.route
                                                                                : nullptr;
}

bool App::guard(const httplib::Request& req, httplib::Response& res) const {
  const int port = m_port.load();
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // DNS rebinding: a hostile page whose name now resolves to 127.0.0.1 still sends its own
  // name in Host. Only our loopback names get an answer.
  if (!host_allowed(req.get_header_value("Host"), port)) {
    send_error(res, 403, "This server only answers requests addressed to localhost.");
    return true;
  }
  const bool has_origin = req.has_header("Origin");
  const std::string origin = req.get_header_value("Origin");
  if (open_route(req) != nullptr) {
    // Sent with or without Origin: a cached reply is later read by cross-origin loaders too.
    res.set_header("Access-Control-Allow-Origin", "*");
  } else if (has_origin) {
    res.set_header("Vary", "Origin");
    if (!origin_allowed(origin, port)) {
      send_error(res, 403, "Requests from this web page are not allowed.");
      return true;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
  }
  // GET and OPTIONS take no body; httplib would read one into memory without a limit.
  if ((req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") &&
      (req.has_header("Transfer-Encoding") ||
       (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))) {
    send_error_and_close(req, res, 400, "This request must not carry a body.");
    return true;
  }
  if (req.method == "OPTIONS") {
    if (has_origin && req.has_header("Access-Control-Request-Method")) {
      Method m;
      if (!parse_method(req.get_header_value("Access-Control-Request-Method"), m) ||
          !request_headers_allowed(req.get_header_value("Access-Control-Request-Headers"))) {
        res.headers.erase("Access-Control-Allow-Origin");
        send_error(res, 403, "This cross-origin request is not allowed.");
        return true;
      }
      res.set_header("Access-Control-Allow-Methods", k_allowed_methods);
      res.set_header("Access-Control-Allow-Headers", k_allowed_headers);
      res.set_header("Access-Control-Max-Age", "600");
      if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
        res.set_header("Access-Control-Allow-Private-Network", "true");
      }
    }
    res.set_header("Allow", k_allowed_methods);
    res.status = 204;
    return true;
  }
  return false;
}

namespace {

std::string size_text(size_t bytes) {
  if (bytes >= 1024 * 1024) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  return std::to_string(bytes / 1024) + " KiB";
}

void refuse_too_large(const httplib::Request& req, httplib::Response& res, size_t limit) {
  // The rest of the body is not read, so the connection cannot carry another request.
  send_error_and_close(req, res, 413,
                       "The request body is too large (at most " + size_text(limit) + ").");
}

// A temporary file that only this process can read, removed with the request's Context.
Result<UploadedFile> temp_upload(const httplib::MultipartFormData& part, std::FILE*& out) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-upload-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return Error{"The upload could not be stored for reading."};
  }
  out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    std::filesystem::remove(pattern);
    return Error{"The upload could not be stored for reading."};
  }
  return UploadedFile{part.name, part.filename, pattern, 0};
}

enum class BodyRead { Ok, TooLarge, Failed };

BodyRead read_json_body(const httplib::ContentReader& reader, size_t limit, std::string& out) {
  bool too_large = false;
  bool ok = reader([&](const char* data, size_t n) {
    if (out.size() + n > limit) {
      too_large = true;
      return false;
    }
    out.append(data, n);
    return true;
  });
  return too_large ? BodyRead::TooLarge : ok ? BodyRead::Ok : BodyRead::Failed;
}

BodyRead read_upload(const httplib::ContentReader& reader, size_t limit, Context& ctx) {
  bool too_large = false;
  bool failed = false;
  size_t total = 0;
  std::FILE* current = nullptr;
  auto finish_current = [&] {
    if (current != nullptr) {
      if (std::fclose(current) != 0) {
        failed = true;
      }
      current = nullptr;
    }
  };
  bool ok = reader(
      [&](const httplib::MultipartFormData& part) {
        finish_current();
        auto file = temp_upload(part, current);
        if (!file) {
          failed = true;
          return false;
        }
        ctx.files.push_back(std::move(file.value()));
        return true;
      },
      [&](const char* data, size_t n) {
        total += n;
        if (total > limit) {
          too_large = true;
          return false;
        }
        if (current == nullptr || std::fwrite(data, 1, n, current) != n) {
          failed = true;
          return false;
        }
        ctx.files.back().size += n;
        return true;
      });
  finish_current();
  if (too_large) {
    return BodyRead::TooLarge;
  }
  return ok && !failed ? BodyRead::Ok : BodyRead::Failed;
}

}  // namespace

void App::handle(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader* reader) const {
  Method m;
  if (!parse_method(req.method, m)) {
    send_error(res, 405, "This request method is not supported.");
    return;
  }
  auto found = m_router.find(m, req.path);
  if (found.route == nullptr) {
    const bool unread_body = reader != nullptr && (req.has_header("Transfer-Encoding") ||
                                                   (req.has_header("Content-Length") &&
                                                    req.get_header_value("Content-Length") != "0"));
    auto refuse = [&](int status, const std::string& sentence) {
      if (unread_body) {
        send_error_and_close(req, res, status, sentence);
      } else {
        send_error(res, status, sentence);
      }
    };
    if (found.outcome == Router::Outcome::WrongMethod) {
      return refuse(405, "This address does not accept " + req.method + " requests.");
    }
    request_read();
    if (m == Method::Get && m_files.serve(req, res)) {
      return;
    }
    return refuse(404, "Not found: there is nothing at this address.");
  }
  const Router::Route& route = *found.route;
  Context ctx(req, res);
  ctx.params = std::move(found.params);
  // The caller is checked before a byte of the body is read.
  if (!m_router.admit(route, ctx)) {
    const bool unread_body = reader != nullptr && (req.has_header("Transfer-Encoding") ||
                                                   (req.has_header("Content-Length") &&
                                                    req.get_header_value("Content-Length") != "0"));
    if (unread_body) {
      const std::string sentence = res.body;
      send_error_and_close(req, res, res.status, sentence);
    }
    return;
  }
  const size_t limit = route.options.max_body;
  if (reader == nullptr) {
    request_read();
    if (req.body.size() > limit) {
      return refuse_too_large(req, res, limit);
    }
    ctx.body = req.body;
  } else {
    // A declared length over the limit is refused before a byte is read.
    if (req.has_header("Content-Length")) {
      const std::string declared = req.get_header_value("Content-Length");
      if (declared.size() > 12 || std::stoull("0" + declared) > limit) {
        return refuse_too_large(req, res, limit);
      }
    }
    BodyRead read = BodyRead::Ok;
    if (route.options.body == BodyKind::Upload) {
      if (!req.is_multipart_form_data()) {
        return send_error_and_close(req, res, 400,
                                    "Send the file as a form upload (multipart/form-data).");
      }
      read = read_upload(*reader, limit, ctx);
    } else {
      read = read_json_body(*reader, limit, ctx.body);
    }
    if (read == BodyRead::TooLarge) {
      return refuse_too_large(req, res, limit);
    }
    if (read == BodyRead::Failed) {
      return send_error_and_close(req, res, 400, "The request body could not be read.");
    }
    request_read();
  }
  Router::run(route, ctx);
}

}  // namespace ruvo::server::http
