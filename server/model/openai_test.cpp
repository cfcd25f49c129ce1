/*
 * Tests OpenAiProvider against FakeUpstream, a cpp-httplib server on a free loopback port
 * listening on its own thread. Each test registers the routes it needs and scripts the events,
 * splits or failures the service sends. Checks cover piece order and kinds, the request's headers
 * and body shape, and the error sentences for refusals, in-stream errors, dropped and unreachable
 * connections. Further tests cover cancellation by a sink and by an atomic flag, tool turns with
 * interleaved calls and model listing. A last test feeds UpstreamEventReader the same stream split
 * at every possible point.
 */
#include "model/openai.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

namespace ruvo::server::model {
namespace {

using nlohmann::json;

// An OpenAI-compatible service on a free loopback port, scripted per test.
class FakeUpstream {
 public:
  FakeUpstream() {
    // Binding before the thread starts means the port is known at once and early connections queue
    // until listen runs.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // 0.11 has no readiness wait; the port is bound, so connections queue until listen runs.
  }
  ~FakeUpstream() {
    // stop() before the listening thread has started is lost and accept() then waits forever.
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_server.stop();
    m_thread.join();
  }
  httplib::Server& server() { return m_server; }
  // The base ends in "/v1", so routes are registered under "/v1/...".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

// Wraps one delta as a chat.completion.chunk event for choice 0, ending in the blank line that
// completes it.
std::string chunk(const json& delta) {
  json j = {{"id", "c1"}, {"object", "chat.completion.chunk"},
            {"choices", json::array({{{"index", 0}, {"delta", delta}}})}};
  return "data: " + j.dump() + "\n\n";
}

// Records each piece with its kind. Its sink never cancels, and it captures this, so the Collected
// object must outlive the stream call.
struct Collected {
  std::vector<std::pair<PieceKind, std::string>> pieces;
  PieceSink sink() {
    return [this](PieceKind k, std::string_view t) {
      pieces.emplace_back(k, std::string(t));
      return true;
    };
  }
};

ChatRequest hello(std::string model = "m1") {
  return {std::move(model), {{"user", "Hola", {}, {}}}};
}

TEST(OpenAiProvider, StreamsReasoningAsThinkingAndContentAsTextInOrder) {
  FakeUpstream up;
  json seen_body;
  std::string seen_auth;
  up.server().Post("/v1/chat/completions", [&](const httplib::Request& req,
                                               httplib::Response& res) {
    seen_body = json::parse(req.body);
    seen_auth = req.get_header_value("Authorization");
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& s) {
      // Pieces split mid-event and with CRLF framing, as proxies deliver them.
      std::string all = chunk({{"role", "assistant"}}) +
                        chunk({{"reasoning_content", "Pienso"}}) +
                        chunk({{"reasoning", " más"}}) + chunk({{"content", "Hola"}}) +
                        ": keep-alive\r\n\r\n" + chunk({{"content", " mundo"}}) +
                        "data: [DONE]\n\n" + chunk({{"content", "after done"}});
      // Writing 7 bytes at a time cuts events, lines and multibyte characters across writes. The
      // ": keep-alive" comment with CRLF framing must yield nothing, and "after done" must never
      // arrive.
      for (size_t i = 0; i < all.size(); i += 7) {
        s.write(all.data() + i, std::min<size_t>(7, all.size() - i));
      }
      s.done();
      return true;
    });
  });
  // The trailing "/" checks that the constructor strips it before appending "/chat/completions".
  OpenAiProvider p(up.base() + "/", "sk-test");
  Collected c;
  ChatRequest req = hello();
  req.turns.front().images = {"data:image/png;base64,AAAA"};
  // The text file should be inlined in a fenced block, while the PDF bytes, which contain a NUL,
  // are only named.
  req.turns.front().files = {{"notas.txt", "uno\ndos"}, {"x.pdf", std::string("%PDF\0\1", 6)}};
  auto r = p.stream(req, c.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), StreamEnd::Completed);
  std::vector<std::pair<PieceKind, std::string>> want = {{PieceKind::Thinking, "Pienso"},
                                                         {PieceKind::Thinking, " más"},
                                                         {PieceKind::Text, "Hola"},
                                                         {PieceKind::Text, " mundo"}};
  EXPECT_EQ(c.pieces, want);
  EXPECT_EQ(seen_auth, "Bearer sk-test");
  EXPECT_EQ(seen_body["model"], "m1");
  EXPECT_EQ(seen_body["stream"], true);
  // Because the turn has an image, content is an array with the text part at 0 and the image part
  // at 1.
  const auto& content = seen_body["messages"][0]["content"];
  ASSERT_TRUE(content.is_array());
  std::string text = content[0]["text"];
  EXPECT_NE(text.find("Archivo notas.txt:\n```\nuno\ndos\n```"), std::string::npos);
  EXPECT_NE(text.find("[Archivo adjunto: x.pdf]"), std::string::npos);
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64,AAAA");
}

TEST(OpenAiProvider, NoKeyMeansNoAuthorizationHeader) {
  FakeUpstream up;
  bool had_auth = true;
  up.server().Post("/v1/chat/completions", [&](const httplib::Request& req,
                                               httplib::Response& res) {
    had_auth = req.has_header("Authorization");
    // The single event ends with a blank line, but no "[DONE]" follows, so the stream ends through
    // post_stream's final fallback.
    res.set_content(chunk({{"content", "ok"}}), "text/event-stream");
  });
  OpenAiProvider p(up.base(), "");
  Collected c;
  auto r = p.stream(hello(), c.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(had_auth);
  ASSERT_EQ(c.pieces.size(), 1u);  // a body ending without "[DONE]" still counts
}

TEST(OpenAiProvider, RefusedRequestFailsWithTheServiceMessage) {
  FakeUpstream up;
  up.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"error":{"message":"Invalid API key","type":"auth"}})",
                    "application/json");
  });
  OpenAiProvider p(up.base(), "bad");
  Collected c;
  auto r = p.stream(hello(), c.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The model service answered HTTP 401: Invalid API key");
  EXPECT_TRUE(c.pieces.empty());
}

TEST(OpenAiProvider, ErrorObjectInsideTheStreamFails) {
  FakeUpstream up;
  up.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    // "a" arrives before the error event, and "b" after it is never read, hence exactly one piece.
    res.set_content(chunk({{"content", "a"}}) + R"(data: {"error":{"message":"overloaded"}})" +
                        "\n\n" + chunk({{"content", "b"}}),
                    "text/event-stream");
  });
  OpenAiProvider p(up.base(), "");
  Collected c;
  auto r = p.stream(hello(), c.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The model service reported an error: overloaded");
  EXPECT_EQ(c.pieces.size(), 1u);
}

TEST(OpenAiProvider, UpstreamDroppingTheConnectionMidAnswerIsAnError) {
  FakeUpstream up;
  up.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& s) {
      std::string a = chunk({{"content", "medio"}});
      s.write(a.data(), a.size());
      // Returning false closes the connection without the final chunk, so libcurl reports a
      // transport error after "medio" was delivered.
      return false;  // the connection closes without the final chunk
    });
  });
  OpenAiProvider p(up.base(), "");
  Collected c;
  auto r = p.stream(hello(), c.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("The connection to the model service failed", 0), 0u) << r.error();
  ASSERT_EQ(c.pieces.size(), 1u);
  EXPECT_EQ(c.pieces[0].second, "medio");
}

TEST(OpenAiProvider, UnreachableServiceFailsWithASentence) {
  // Take a free port and close it again without listening: connections are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 lets the system choose a free port. getsockname reads it back, and closing
  // without listen leaves nothing accepting there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  OpenAiProvider p("http://127.0.0.1:" + std::to_string(port) + "/v1", "");
  Collected c;
  auto r = p.stream(hello(), c.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("The connection to the model service failed", 0), 0u);
  // models() hits the same unreachable port and caches an empty list.
  EXPECT_TRUE(p.models().empty());
}

TEST(OpenAiProvider, ClientLeavingCancelsTheUpstreamRequest) {
  FakeUpstream up;
  std::mutex mu;
  std::condition_variable cv;
  bool upstream_closed = false;
  up.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](size_t, httplib::DataSink& s) {
          // An endless answer: only the other side going away ends it.
          for (int i = 0; i < 5000; ++i) {
            // The loop runs until a write fails because the client left, or for at most 5000
            // writes at 2 ms each.
            std::string a = chunk({{"content", "x"}});
            if (!s.write(a.data(), a.size())) {
              break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          std::lock_guard lock(mu);
          upstream_closed = true;
          cv.notify_all();
          return false;
        });
  });
  OpenAiProvider p(up.base(), "");
  int received = 0;
  // The sink returns false on the third piece. The wait then shows the provider actually closed
  // the upstream connection instead of reading on.
  auto r = p.stream(hello(), [&](PieceKind, std::string_view) { return ++received < 3; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), StreamEnd::Cancelled);
  EXPECT_EQ(received, 3);
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return upstream_closed; }));
}

// Covers all four roles: an image on the user message, an assistant message with one call and
// empty text, and a tool result answering "call_a".
ToolTurnRequest tool_request() {
  ToolTurnRequest req;
  req.model = "m1";
  req.messages = {{Role::System, "Reglas.", {}, {}, "", ""},
                  {Role::User, "Mira esto", {"data:image/png;base64,AAAA"}, {}, "", ""},
                  {Role::Assistant, "", {}, {{"call_a", "read_file", R"({"path":"a"})"}}, "", ""},
                  {Role::Tool, "contenido de a", {}, {}, "call_a", "read_file"}};
  req.tools = {{"read_file", "Lee un archivo.", {{"type", "object"}}}};
  return req;
}

TEST(OpenAiProvider, ToolTurnSendsToolsAndResultsAndPutsInterleavedCallsTogether) {
  FakeUpstream up;
  json seen;
  up.server().Post(
      "/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        seen = json::parse(req.body);
        res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& s) {
          auto piece = [](int index, json fn, const char* id = nullptr) {
            json p = {{"index", index}, {"function", std::move(fn)}};
            if (id != nullptr) {
              p["id"] = id;
            }
            return chunk({{"tool_calls", json::array({p})}});
          };
          // Calls 0 and 1 are interleaved, and the argument fragments are cut mid-token. Joining
          // by index, "{\"pa" and "th\":\"b\"}" must give {"path":"b"}.
          std::string all = chunk({{"content", "Voy."}}) +
                            piece(0, {{"name", "read_file"}, {"arguments", "{\"pa"}}, "c0") +
                            piece(1, {{"name", "search"}, {"arguments", "{\"pattern\":"}}, "c1") +
                            piece(0, {{"arguments", "th\":\"b\"}"}}) +
                            piece(1, {{"arguments", "\"x\"}"}}) + "data: [DONE]\n\n";
          s.write(all.data(), all.size());
          s.done();
          return true;
        });
      });
  OpenAiProvider p(up.base(), "");
  std::string streamed;
  std::atomic<bool> cancel{false};
  auto r = p.turn(
      tool_request(), [&](std::string_view t) { streamed += t; }, cancel);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().text, "Voy.");
  EXPECT_EQ(streamed, "Voy.");
  ASSERT_EQ(r.value().calls.size(), 2u);
  EXPECT_EQ(r.value().calls[0].id, "c0");
  EXPECT_EQ(r.value().calls[0].name, "read_file");
  EXPECT_EQ(r.value().calls[0].arguments, R"({"path":"b"})");
  EXPECT_EQ(r.value().calls[1].name, "search");
  EXPECT_EQ(r.value().calls[1].arguments, R"({"pattern":"x"})");

  EXPECT_EQ(seen["tools"][0]["type"], "function");
  EXPECT_EQ(seen["tools"][0]["function"]["name"], "read_file");
  const auto& msgs = seen["messages"];
  EXPECT_EQ(msgs[1]["content"][1]["image_url"]["url"], "data:image/png;base64,AAAA");
  EXPECT_EQ(msgs[2]["role"], "assistant");
  // An assistant message with calls and empty text must send null content.
  EXPECT_TRUE(msgs[2]["content"].is_null());
  EXPECT_EQ(msgs[2]["tool_calls"][0]["id"], "call_a");
  EXPECT_EQ(msgs[2]["tool_calls"][0]["function"]["arguments"], R"({"path":"a"})");
  EXPECT_EQ(msgs[3]["role"], "tool");
  EXPECT_EQ(msgs[3]["tool_call_id"], "call_a");
  EXPECT_EQ(msgs[3]["content"], "contenido de a");
}

TEST(OpenAiProvider, ACancelledToolTurnClosesTheSilentUpstreamRequest) {
  FakeUpstream up;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool closed = false;
  up.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    // Only ": ping" comments are sent, so no event ever reaches a sink. Cancellation can come only
    // from the progress callback polling cancel.
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& s) {
      {
        std::lock_guard lock(mu);
        started = true;
      }
      cv.notify_all();
      for (int i = 0; i < 3000; ++i) {
        std::string ping = ": ping\n\n";
        if (!s.write(ping.data(), ping.size())) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::lock_guard lock(mu);
      closed = true;
      cv.notify_all();
      return false;
    });
  });
  OpenAiProvider p(up.base(), "");
  std::atomic<bool> cancel{false};
  // Sets cancel once the handler has started, or after 10 seconds if it never does.
  std::thread stopper([&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
    cancel = true;
  });
  // A null text sink is accepted because collect checks on_text before calling it.
  auto r = p.turn(tool_request(), nullptr, cancel);
  stopper.join();
  EXPECT_FALSE(r.ok());
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return closed; }));
}

TEST(OpenAiProvider, ListsTheServiceModels) {
  FakeUpstream up;
  up.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    // The entry without an "id" is skipped, leaving two models.
    res.set_content(R"({"object":"list","data":[{"id":"qwen3"},{"id":"llama"},{"x":1}]})",
                    "application/json");
  });
  OpenAiProvider p(up.base(), "");
  auto models = p.models();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "qwen3");
  EXPECT_EQ(models[0].label, "qwen3");
  EXPECT_TRUE(models[0].available);
  // serves reads the list that models() cached moments earlier, within its 30-second lifetime.
  EXPECT_TRUE(p.serves("llama"));
  EXPECT_FALSE(p.serves("gpt"));
}

TEST(UpstreamEventReader, FramesEventsWhateverTheCuts) {
  // The body mixes CRLF framing, a comment, a two-line event, an "event:" field, "data:" without a
  // space, and a final event with no newline.
  const std::string body =
      "data: a\r\n\r\n: comment\n\ndata: b1\ndata: b2\n\nevent: x\ndata:c\n\ndata: last";
  // Every split point from 0 to the full length is tried. The last event must come out of finish()
  // as "last" each time.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    UpstreamEventReader r;
    std::vector<std::string> got;
    auto on = [&](const std::string& d) {
      got.push_back(d);
      return true;
    };
    r.feed(std::string_view(body).substr(0, cut), on);
    r.feed(std::string_view(body).substr(cut), on);
    got.push_back(r.finish());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b1\nb2", "c", "last"})) << cut;
  }
}

}  // namespace
}  // namespace ruvo::server::model
