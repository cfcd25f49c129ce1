/*
 * Serves a Unix socket for end-to-end tests. A listener thread accepts clients, and each client
 * gets its own detached thread that splits the input into newline-terminated JSON requests. For
 * each request, handle() posts the work to the main thread and blocks on a promise for the answer.
 * Replies go back one JSON line per request, in request order, on the same connection. Nothing
 * starts unless RUVO_TEST_CONTROL names a path.
 */
#include "test_control.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/dispatcher.hpp"

namespace ruvo::core {
namespace {

using nlohmann::json;

// The non-throwing parse turns a script result that is not valid JSON into a discarded value
// instead of an exception.
json reply_from(const platform::Result<std::string>& result) {
  if (!result) {
    return {{"ok", false}, {"error", result.error()}};
  }
  return {{"ok", true}, {"value", json::parse(result.value(), nullptr, false)}};
}

// Runs one request on the main thread and waits for its answer.
json handle(platform::App& app, const json& request) {
  // The promise is shared so that it outlives this call when the 60-second wait times out before
  // the main thread settles it.
  auto promise = std::make_shared<std::promise<json>>();
  auto future = promise->get_future();
  platform::post_to_main([&app, request, promise] {
    const std::string op = request.value("op", "");
    auto settle = [promise](json value) { promise->set_value(std::move(value)); };
    if (op == "eval" || op == "eval_async") {
      platform::Window* window = app.window(request.value("label", "main"));
      if (window == nullptr) {
        settle({{"ok", false}, {"error", "no such window"}});
        return;
      }
      // The promise is settled when the window calls this back, not when the posted task returns,
      // so the client's wait also covers the script's completion.
      auto done = [settle](platform::Result<std::string> result) { settle(reply_from(result)); };
      if (op == "eval") {
        window->eval_js(request.value("script", ""), done);
      } else {
        window->call_async_js(request.value("body", ""), done);
      }
    } else if (op == "window") {
      platform::Window* window = app.window(request.value("label", "main"));
      json value = {{"exists", window != nullptr}};
      if (window != nullptr) {
        value["visible"] = window->is_visible();
        value["focused"] = window->is_focused();
        value["minimized"] = window->is_minimized();
        value["maximized"] = window->is_maximized();
        value["uri"] = window->uri();
      }
      settle({{"ok", true}, {"value", value}});
    } else if (op == "exit") {
      // Answer first so that the reply usually leaves before the process ends.
      settle({{"ok", true}});
      const int code = request.value("code", 0);
      // The exit is posted as a separate task so that this task finishes and the client thread can
      // send the reply; a refused exit request is ignored.
      platform::post_to_main([&app, code] { (void)app.request_exit(code); });
    } else {
      settle({{"ok", false}, {"error", "unknown op"}});
    }
  });
  // A main thread that never runs the task, or a script that never calls back, gives a timed-out
  // reply instead of blocking the client for good.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return {{"ok", false}, {"error", "timed out"}};
  }
  return future.get();
}

void serve_client(platform::App& app, int fd) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      // A malformed line or a JSON value that is not an object, e.g. [1] or 3, answers "bad
      // request" and the connection stays open for the next line.
      json request = json::parse(line, nullptr, false);
      json answer = request.is_object() ? handle(app, request)
                                        : json{{"ok", false}, {"error", "bad request"}};
      const std::string out = answer.dump() + "\n";
      // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; a failed send ends only this
      // client's session.
      if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return;
      }
    }
  }
  close(fd);
}

}  // namespace

void start_test_control(platform::App& app) {
  const char* path = std::getenv("RUVO_TEST_CONTROL");
  if (path == nullptr || *path == '\0') {
    return;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is cut to fit sun_path with room for its terminator, and any existing file at the
  // path is removed first because bind refuses a path that already exists.
  std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
  unlink(path);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0) {
    return;
  }
  // The thread holds app by reference, so app must outlive it; a failed accept is simply retried.
  std::thread([&app, fd] {
    while (true) {
      const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        continue;
      }
      std::thread(serve_client, std::ref(app), client).detach();
    }
  }).detach();
}

}  // namespace ruvo::core
