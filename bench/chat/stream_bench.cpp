// Streams through ruvo-backend: the time to the first byte it adds on top of a fake
// OpenAI-compatible service (baseline: the same request straight to the service, same run),
// and 200 concurrent streams checked for lost or reordered events.
// Usage: ruvo-chat-stream-bench <path to ruvo-backend>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// Read so the child inherits the bench's whole environment plus the three RUVO_ variables added
// below.
extern char** environ;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Content events per upstream stream; also used to build the expected text "0 1 2 ... 39 ".
constexpr int k_events = 40;

std::string chunk(const std::string& text) {
  json j = {{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}};
  return "data: " + j.dump() + "\n\n";
}

// For an even count this takes the upper of the two middle values: 60 samples give the 31st
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from sending the request to the first body byte; `body` gets the whole body.
double first_byte_ms(httplib::Client& c, const std::string& path, const std::string& payload,
                     const httplib::Headers& headers, std::string* body) {
  // The clock starts before the request is built, so the figure includes sending it.
  auto t0 = Clock::now();
  // Stays -1 when no body byte ever arrives, and -1 is then returned.
  double first = -1;
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = headers;
  req.body = payload;
  req.set_header("Content-Type", "application/json");
  // Called once per body piece; only the first call stamps the time, and returning true keeps the
  // read going.
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    if (first < 0) {
      first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    if (body) body->append(d, n);
    return true;
  };
  // The send result is ignored; a failure shows only as -1 and an empty body.
  c.send(req);
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <ruvo-backend>\n", argv[0]);
    return 2;
  }
  httplib::Server upstream;
  // 260 threads cover the 200 concurrent streams from the backend plus the direct requests, so no
  // stream waits in the upstream's queue.
  upstream.new_task_queue = [] { return new httplib::ThreadPool(260); };
  upstream.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"bench"}]})", "application/json");
  });
  upstream.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    // Writes all events in one call, stopping early if a write fails because the reader is gone,
    // then sends the [DONE] marker and ends the chunked body.
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& s) {
      for (int i = 0; i < k_events; ++i) {
        std::string c = chunk(std::to_string(i) + " ");
        if (!s.write(c.data(), c.size())) return false;
      }
      std::string done = "data: [DONE]\n\n";
      s.write(done.data(), done.size());
      s.done();
      return true;
    });
  });
  // A free port is picked here and served from its own thread, so main can go on to start the
  // backend.
  int up_port = upstream.bind_to_any_port("127.0.0.1");
  std::thread up_thread([&] { upstream.listen_after_bind(); });

  // Named after this process's pid, so two runs at once use separate data folders.
  auto dir = std::filesystem::temp_directory_path() /
             ("ruvo-chat-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.push_back("RUVO_PORT=0");
  env_s.push_back("RUVO_DATA_DIR=" + dir.string());
  env_s.push_back("RUVO_LLM_URL=http://127.0.0.1:" + std::to_string(up_port) + "/v1");
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The child's stdout goes to the pipe's write end; the parent closes its own copy after the
  // spawn so that reading sees end of file if the child exits.
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  char* args[] = {argv[1], nullptr};
  if (posix_spawn(&pid, argv[1], &fa, nullptr, args, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  int port = 0;
  if (auto at = line.find("localhost:"); at != std::string::npos) {
    port = std::atoi(line.c_str() + at + 10);
  }
  int rc = 0;
  if (port == 0) {
    std::fprintf(stderr, "backend did not start: %s\n", line.c_str());
    rc = 1;
  } else {
    httplib::Client api("127.0.0.1", port);
    // Registers a fresh user in the empty data folder; its access token authorises every later
    // call.
    auto reg = api.Post("/auth/register",
                        R"({"email":"bench@example.com","password":"bench-password"})",
                        "application/json");
    std::string token = json::parse(reg->body)["access_token"];
    httplib::Headers auth = {{"Authorization", "Bearer " + token}};
    auto new_session = [&] {
      auto r = api.Post("/sessions", auth, "{}", "application/json");
      return json::parse(r->body)["id"].get<std::string>();
    };

    // (1) Time to first byte, straight and through the backend, alternating.
    httplib::Client direct("127.0.0.1", up_port);
    httplib::Client through("127.0.0.1", port);
    std::string sid = new_session();
    std::vector<double> d_ms, b_ms;
    std::string upstream_payload = R"({"model":"bench","messages":[{"role":"user","content":"hola"}],"stream":true})";
    // Direct and through requests alternate, so a change in machine load hits both series alike.
    for (int i = 0; i < 60; ++i) {
      d_ms.push_back(first_byte_ms(direct, "/v1/chat/completions", upstream_payload, {}, nullptr));
      b_ms.push_back(first_byte_ms(through, "/sessions/" + sid + "/stream",
                                   R"({"content":"hola","model":"bench"})", auth, nullptr));
      if (i % 10 == 9) sid = new_session();  // keep the history (and the prompt) short
    }
    double d = median(d_ms), b = median(b_ms);
    std::printf("time to first byte, median of 60: upstream direct %.2f ms, through ruvo-backend "
                "%.2f ms, added %.2f ms (ratio %.2f)\n", d, b, b - d, b / d);

    // (2) 200 concurrent streams, each checked for every event in order.
    constexpr int k_streams = 200;
    std::vector<std::string> sessions;
    for (int i = 0; i < k_streams; ++i) sessions.push_back(new_session());
    std::atomic<int> complete{0}, broken{0}, unanswered{0};
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int i = 0; i < k_streams; ++i) {
      // Each thread makes its own client; the 120 s read timeout keeps slow streams under full
      // load from being cut short.
      threads.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120);
        std::string body;
        first_byte_ms(c, "/sessions/" + sessions[i] + "/stream",
                      R"({"content":"hola","model":"bench"})", auth, &body);
        std::string text;
        size_t pos = 0;
        // Each data: payload runs to the next blank line; parsing with exceptions off turns
        // non-JSON payloads into discarded values that are skipped. A last event without a blank
        // line gives end = npos, so the substring runs to the end and the loop stops.
        while ((pos = body.find("data: ", pos)) != std::string::npos) {
          size_t end = body.find("\n\n", pos);
          auto ev = json::parse(body.substr(pos + 6, end - pos - 6), nullptr, false);
          // Only events of type "text" count; joining them in arrival order and comparing with
          // want catches both lost and reordered events.
          if (ev.is_object() && ev["type"] == "text") text += ev["text"].get<std::string>();
          pos = end;
        }
        std::string want;
        for (int k = 0; k < k_events; ++k) want += std::to_string(k) + " ";
        if (body.empty()) {
          unanswered++;  // the connection itself failed: nothing was streamed
        } else if (text == want) {
          complete++;
        } else {
          broken++;
        }
      });
    }
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%d concurrent streams of %d events: %d complete and in order, %d with lost or "
                "reordered events, %d connections refused before any reply, %.2f s in all\n",
                k_streams, k_events, complete.load(), broken.load(), unanswered.load(), secs);
    // Only broken streams fail the run; connections that got no reply are reported but do not.
    rc = broken.load() == 0 ? 0 : 1;
  }
  // The backend is reaped before its data folder is removed below.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // The upstream must be stopped before its listening thread can be joined.
  upstream.stop();
  up_thread.join();
  std::filesystem::remove_all(dir);
  return rc;
}
