// Conversations against the real binary, answering through a fake OpenAI-compatible service
// that the test runs: streamed answers, failures, a client leaving, search, import, sharing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/backend.h"
#include "tests/fake_model.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// Keeps ASCII letters, digits, '-', '_' and '.' and turns every other byte into %XX with uppercase
// hex. Each byte of a multi-byte UTF-8 character is encoded separately, so "año" becomes
// "a%C3%B1o" and a space becomes "%20". An empty input gives an empty string.
std::string percent_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      // Four bytes hold '%', two hex digits and the terminator. Because c is unsigned char, its
      // value is 0–255, so two digits are always enough.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Joins the "text" field of every event whose "type" equals the given type, in stream order. If no
// event matches, the result is empty.
std::string texts(const std::vector<json>& events, const std::string& type) {
  std::string s;
  for (const auto& e : events) {
    if (e["type"] == type) {
      s += e["text"].get<std::string>();
    }
  }
  return s;
}

// Gives each test its own temporary directory, its own fake model service, a backend started
// against them, and the bearer token of one freshly registered account.
struct Fixture {
  TempDir dir;
  FakeModel model;
  std::unique_ptr<Backend> b;
  std::string token;
  // Members are built in declaration order, so the fake model exists and has a URL before the
  // backend starts. They are destroyed in reverse, so the backend goes before the model and the
  // directory.
  Fixture(std::map<std::string, std::string> env = {}) {
    // std::map::emplace never overwrites a key that is already present, so a caller's value wins.
    // Passing RUVO_OFFLINE_PACE_MS "15" keeps 15, and passing RUVO_LLM_URL "" keeps the URL empty
    // instead of pointing at the fake model.
    env.emplace("RUVO_LLM_URL", model.url());
    env.emplace("RUVO_OFFLINE_PACE_MS", "0");
    b = std::make_unique<Backend>(dir.path, env);
    token = register_account(*b, "ana@example.com", "correct horse", "Ana");
  }
  // Creates an empty session and returns its id. A wrong status is only recorded by EXPECT_EQ, so
  // the test goes on and reads "id" from whatever body came back.
  std::string create() {
    auto r = b->post("/sessions", json::object(), token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["id"];
  }
  // Posts one turn to the session's stream endpoint with the fixture's token. The reply body
  // carries the event stream that events_of splits into JSON events.
  Reply stream(const std::string& id, const json& body) {
    return b->post("/sessions/" + id + "/stream", body, token);
  }
};

TEST(Sessions, StreamsThroughTheModelServiceAndStoresBothMessages) {
  Fixture f;
  auto models = f.b->get("/models");
  ASSERT_EQ(models.status, 200);
  EXPECT_EQ(models.json()["default"], "fake-1");
  // The default model is listed first, and the built-in offline model is expected in the second
  // position.
  EXPECT_EQ(models.json()["models"][1]["id"], "ruvo-offline");

  std::string id = f.create();
  // The content has a run of spaces and a newline. The model must receive it unchanged, while the
  // derived title collapses the whitespace: "Hola   qué\ntal" becomes "Hola qué tal".
  auto r = f.stream(id, {{"content", "Hola   qué\ntal"}, {"model", "fake-1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("X-Accel-Buffering"), "no");
  // rfind(prefix, 0) == 0 is a starts-with test, so a charset suffix after the media type is still
  // accepted.
  EXPECT_EQ(r.header("Content-Type").rfind("text/event-stream", 0), 0u);
  auto events = events_of(r.body);
  EXPECT_EQ(texts(events, "thinking"), "Pienso.");
  EXPECT_EQ(texts(events, "text"), "Hola, mundo.");
  EXPECT_EQ(f.model.last_request()["messages"].back()["content"], "Hola   qué\ntal");

  auto got = f.b->get("/sessions/" + id, f.token).json();
  EXPECT_EQ(got["title"], "Hola qué tal");
  ASSERT_EQ(got["messages"].size(), 2u);
  EXPECT_EQ(got["messages"][0]["role"], "user");
  EXPECT_EQ(got["messages"][1]["content"], "Hola, mundo.");
  EXPECT_EQ(got["messages"][1]["thinking"], "Pienso.");
  EXPECT_EQ(got["messages"][1]["provider"], "fake-1");
  EXPECT_NE(got["messages"][1]["id"].get<std::string>()[0], 'a');

  // The next turn carries the history.
  f.stream(id, {{"content", "¿y?"}});
  // The second turn sends the earlier user message, the stored answer and the new question, so
  // there are three messages and index 1 is the assistant's.
  auto sent = f.model.last_request()["messages"];
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["role"], "assistant");
}

TEST(Sessions, UpstreamFailureMidAnswerBecomesAnErrorEvent) {
  Fixture f;
  // In this mode the fake service breaks its connection after part of the answer, so the backend
  // has streamed "Hola, " before the failure.
  f.model.set_mode(FakeModel::Mode::DropMidway);
  std::string id = f.create();
  auto r = f.stream(id, {{"content", "hola"}});
  ASSERT_EQ(r.status, 200);
  auto events = events_of(r.body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "error");
  EXPECT_EQ(events.back()["text"].get<std::string>().rfind(
                "The connection to the model service failed", 0),
            0u);
  // Text that was streamed before the break stays in the events, and the error arrives last as its
  // own event.
  EXPECT_EQ(texts(events, "text"), "Hola, ");
  auto got = f.b->get("/sessions/" + id, f.token).json();
  // The stored answer is kept, and its provider is recorded as "error" instead of the model's
  // name.
  EXPECT_EQ(got["messages"][1]["provider"], "error");
}

TEST(Sessions, ClientLeavingCancelsTheUpstreamRequest) {
  Fixture f;
  // The fake service never ends its answer, so only the client leaving can end the request.
  f.model.set_mode(FakeModel::Mode::Endless);
  std::string id = f.create();
  httplib::Client c("127.0.0.1", f.b->port());
  httplib::Headers h = {{"Authorization", "Bearer " + f.token}};
  size_t received = 0;
  httplib::Request req;
  req.method = "POST";
  req.path = "/sessions/" + id + "/stream";
  req.headers = h;
  req.set_header("Content-Type", "application/json");
  req.body = R"({"content":"hola"})";
  // Returning false from the receiver makes httplib abort the transfer. The client therefore
  // disconnects once at least 400 bytes have arrived.
  req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
    received += n;
    return received < 400;  // leave after a few events
  };
  c.send(req);
  EXPECT_GE(received, 400u);
  EXPECT_TRUE(f.model.wait_upstream_closed());
  // What was produced before the client left is kept, marked as stopped.
  std::string last;
  // Saving the partial answer can lag behind the disconnect. The loop polls up to 200 times at 25
  // ms each, about 5 s, until the second message ends with the stop marker.
  for (int i = 0; i < 200; ++i) {
    auto got = f.b->get("/sessions/" + id, f.token).json();
    if (got["messages"].size() == 2) {
      last = got["messages"][1]["content"];
      if (last.ends_with(" ⏹")) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(last.rfind("Hola, x", 0), 0u) << last;
  // The marker is 4 bytes: a space plus the 3-byte UTF-8 encoding of ⏹. So the last four bytes of
  // the content must be exactly " ⏹".
  EXPECT_EQ(last.substr(last.size() - 4), " ⏹");
}

// Builds a raw HTTP/1.1 request with an exact Content-Length and Connection: close. Each line in
// extra_headers must end in "\r\n", because they are inserted just before the Connection line.
std::string stream_request(const Fixture& f, const std::string& id, const json& body,
                           const std::string& extra_headers = "") {
  std::string b = body.dump();
  return "POST /sessions/" + id + "/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(f.b->port()) + "\r\nAuthorization: Bearer " + f.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b.size()) +
         "\r\n" + extra_headers + "Connection: close\r\n\r\n" + b;
}

TEST(Sessions, EventsArriveAsWrittenEvenWhenTheClientOffersCompression) {
  // A 15 ms pace with the offline model spreads the answer over time, so an early read can happen
  // before the stream ends.
  Fixture f(std::map<std::string, std::string>{{"RUVO_OFFLINE_PACE_MS", "15"}});
  std::string id = f.create();
  std::string at_first_event;
  std::string whole;
  read_stream(f.b->port(),
              stream_request(f, id, {{"content", "hola"}, {"model", "ruvo-offline"}},
                             "Accept-Encoding: gzip, deflate, br\r\n"),
              [&](const std::string& got) {
                // The callback treats got as everything read so far, which is why whole is simply
                // overwritten each time. The first snapshot that contains an SSE data line is
                // kept.
                if (at_first_event.empty() && got.find("data: ") != std::string::npos) {
                  at_first_event = got;
                }
                whole = got;
                return true;
              });
  ASSERT_FALSE(at_first_event.empty()) << whole.substr(0, 300);
  EXPECT_EQ(whole.find("Content-Encoding"), std::string::npos);
  // The first event was readable while the answer was still being written.
  EXPECT_EQ(at_first_event.find("0\r\n\r\n"), std::string::npos);
  EXPECT_NE(whole.find("0\r\n\r\n"), std::string::npos);
  EXPECT_NE(whole.find("\"type\":\"text\""), std::string::npos);
}

TEST(Sessions, KillNineMidAnswerKeepsTheTextSoFar) {
  Fixture f;
  f.model.set_mode(FakeModel::Mode::Endless);
  std::string id = f.create();
  auto started = std::chrono::steady_clock::now();
  // The client runs on its own thread, and its callback kills the backend with SIGKILL in the
  // middle of the answer. The join below waits until the read ends.
  std::thread client([&] {
    read_stream(f.b->port(), stream_request(f, id, {{"content", "hola"}}),
                [&](const std::string& got) {
                  // Enough time for the stored answer to catch up at least once.
                  if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(1500) &&
                      got.find("\"x\"") != std::string::npos) {
                    f.b->stop(SIGKILL);
                  }
                  return true;
                });
  });
  client.join();
  // A second backend opens the same data directory to read what the killed process had already
  // stored.
  Backend again(f.dir.path, {{"RUVO_LLM_URL", f.model.url()}});
  auto msgs = again.get("/sessions/" + id, f.token).json()["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  std::string kept = msgs[1]["content"];
  // Only a prefix is checked. It shows that part of the endless answer was saved before the kill,
  // not just the empty start of the message.
  EXPECT_EQ(kept.rfind("Hola, xx", 0), 0u) << kept;
}

TEST(Sessions, FailedEditOrRegenerateKeepsTheOldTail) {
  Fixture f;
  std::string id = f.create();
  f.stream(id, {{"content", "uno"}});
  // The first turn succeeds normally. Every later model request then breaks midway, so both
  // regenerate and edit end in an error.
  f.model.set_mode(FakeModel::Mode::DropMidway);
  struct Case {
    std::string path;
    json body;
  } cases[] = {
      {"/regenerate", nullptr},
      {"/edit", {{"index", 0}, {"content", "otro"}}},
  };
  for (const auto& c : cases) {
    // A null body means the endpoint is called with no body and no Content-Type.
    auto r = c.body.is_null()
                 ? f.b->request("POST", "/sessions/" + id + c.path, "",
                                {{"Authorization", "Bearer " + f.token}})
                 : f.b->post("/sessions/" + id + c.path, c.body, f.token);
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(events_of(r.body).back()["type"], "error") << c.path;
    auto msgs = f.b->get("/sessions/" + id, f.token).json()["messages"];
    // After a failed replacement, the original question and answer are still the only two
    // messages.
    ASSERT_EQ(msgs.size(), 2u) << c.path;
    EXPECT_EQ(msgs[0]["content"], "uno") << c.path;
    EXPECT_EQ(msgs[1]["content"], "Hola, mundo.") << c.path;
  }
  // The edited text was never kept, so searching for it finds nothing.
  EXPECT_TRUE(f.b->get("/sessions/search?q=otro", f.token).json()["results"].empty());
}

TEST(Sessions, AttachedFilesTravelWithTheirMessageOnLaterTurns) {
  Fixture f;
  std::string id = f.create();
  // "secreto 42" in base64.
  f.stream(id, {{"content", "lee esto"},
                {"files", json::array({{{"name", "notas.txt"}, {"data", "c2VjcmV0byA0Mg=="}}})}});
  // Returns the content of the first message in the latest request the model received, or an empty
  // string if it had no messages. It shows whether the attachment was folded into that turn.
  auto first_turn = [&] {
    auto sent = f.model.last_request()["messages"];
    return sent.empty() ? std::string() : sent[0]["content"].get<std::string>();
  };
  f.stream(id, {{"content", "¿y ahora?"}});
  // The file's name and decoded text travel inside the first user message on a later, unrelated
  // turn.
  EXPECT_NE(first_turn().find("notas.txt"), std::string::npos) << first_turn();
  EXPECT_NE(first_turn().find("secreto 42"), std::string::npos);
  f.b->request("POST", "/sessions/" + id + "/regenerate", "",
               {{"Authorization", "Bearer " + f.token}});
  EXPECT_NE(first_turn().find("secreto 42"), std::string::npos);
  f.b->post("/sessions/" + id + "/edit", {{"index", 0}, {"content", "lee esto otra vez"}},
            f.token);
  EXPECT_NE(first_turn().find("secreto 42"), std::string::npos);
  // Editing position 0 drops everything after it, so the model sees a single message that still
  // carries the attachment.
  EXPECT_EQ(f.model.last_request()["messages"].size(), 1u);
}

TEST(Sessions, AnUnavailableModelIsNamedNeverReplaced) {
  Fixture f;
  std::string id = f.create();
  // The unknown model produces exactly one error event, which names the requested model in quotes.
  // No other model answers in its place.
  auto events = events_of(f.stream(id, {{"content", "hola"}, {"model", "gpt-imaginario"}}).body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "error");
  EXPECT_NE(events[0]["text"].get<std::string>().find("\"gpt-imaginario\""), std::string::npos);
}

TEST(Sessions, AClientLeavingIsNoticedWhileTheModelIsSilent) {
  Fixture f;
  // In this mode the fake service accepts the request but sends nothing.
  f.model.set_mode(FakeModel::Mode::Silent);
  std::string id = f.create();
  read_stream(f.b->port(), stream_request(f, id, {{"content", "hola"}}),
              [&](const std::string&) { return !f.model.wait_started(); });
  // Closed while the model is busy and silent: its request ends long before its 20 s.
  EXPECT_TRUE(f.model.wait_upstream_closed()) << f.b->log();
}

TEST(Sessions, EditAndRegenerateReplaceTheTail) {
  Fixture f;
  std::string id = f.create();
  f.stream(id, {{"content", "uno"}});
  f.stream(id, {{"content", "dos"}});
  // Positions count from 0 across both roles: 0 "uno", 1 its answer, 2 "dos", 3 its answer.
  auto bad = f.b->post("/sessions/" + id + "/edit", {{"index", 1}, {"content", "x"}}, f.token);
  EXPECT_EQ(bad.status, 400);  // position 1 is an answer
  auto r = f.b->post("/sessions/" + id + "/edit", {{"index", 2}, {"content", "tres"}}, f.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(texts(events_of(r.body), "text"), "Hola, mundo.");
  auto msgs = f.b->get("/sessions/" + id, f.token).json()["messages"];
  // Editing position 2 replaced "dos" and the answer after it with "tres" and a new answer, so
  // there are still four messages.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2]["content"], "tres");

  auto regen = f.b->request("POST", "/sessions/" + id + "/regenerate", "",
                            {{"Authorization", "Bearer " + f.token}});
  ASSERT_EQ(regen.status, 200) << regen.body;
  msgs = f.b->get("/sessions/" + id, f.token).json()["messages"];
  ASSERT_EQ(msgs.size(), 4u);
  // Regenerate replaces only the last answer, and the question it resends is the edited one.
  EXPECT_EQ(f.model.last_request()["messages"].back()["content"], "tres");
}

TEST(Sessions, ListPinArchiveRenameDeleteAndOwnership) {
  Fixture f;
  std::string a = f.create();
  std::string b = f.create();
  std::string p1 = f.b->post("/projects", {{"name", "Uno"}}, f.token).json()["id"];
  // A session can be created inside a project by passing project_id in a JSON body.
  auto p = f.b->request("POST", "/sessions", json{{"project_id", p1}}.dump(),
                        {{"Authorization", "Bearer " + f.token}, {"Content-Type", "application/json"}});
  ASSERT_EQ(p.status, 201);
  std::string c = p.json()["id"];
  // The plain list returns every live session of the account, including the one inside the
  // project.
  EXPECT_EQ(f.b->get("/sessions", f.token).json().size(), 3u);
  auto in_project = f.b->get("/sessions?project_id=" + p1, f.token).json();
  ASSERT_EQ(in_project.size(), 1u);
  EXPECT_EQ(in_project[0]["id"], c);

  auto patch = [&](const std::string& id, const json& body) {
    return f.b->request("PATCH", "/sessions/" + id, body.dump(),
                        {{"Authorization", "Bearer " + f.token}, {"Content-Type", "application/json"}});
  };
  EXPECT_EQ(patch(a, {{"pinned", true}, {"title", "<b>Plan</b>"}}).status, 200);
  EXPECT_EQ(patch(b, {{"archived", true}}).status, 200);
  // A string where a boolean is expected is rejected, not coerced.
  EXPECT_EQ(patch(b, {{"archived", "yes"}}).status, 400);
  auto list = f.b->get("/sessions", f.token).json();
  // The archived session drops out of the default list and appears only when archived=true is
  // asked for.
  ASSERT_EQ(list.size(), 2u);
  auto archived = f.b->get("/sessions?archived=true", f.token).json();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0]["id"], b);
  auto got = f.b->get("/sessions/" + a, f.token).json();
  EXPECT_EQ(got["pinned"], true);
  // The title is stored verbatim, markup included. Escaping happens only where it is rendered, as
  // the share page test shows.
  EXPECT_EQ(got["title"], "<b>Plan</b>");

  std::string other = register_account(*f.b, "bo@example.com", "another secret");
  // Another account's session answers 404, the same as one that does not exist.
  EXPECT_EQ(f.b->get("/sessions/" + a, other).status, 404);
  EXPECT_EQ(f.b->get("/sessions", other).json().size(), 0u);
  EXPECT_EQ(f.b->request("DELETE", "/sessions/" + a, "", {{"Authorization", "Bearer " + other}}).status,
            404);
  EXPECT_EQ(f.b->get("/sessions").status, 401);

  EXPECT_EQ(f.b->request("DELETE", "/sessions/" + a, "", {{"Authorization", "Bearer " + f.token}}).status,
            200);
  EXPECT_EQ(f.b->get("/sessions/" + a, f.token).status, 404);
}

TEST(Sessions, SearchIgnoresAccentsAndCaseAndStaysWithinTheAccount) {
  Fixture f;
  std::string id = f.create();
  f.stream(id, {{"content", "Necesito una canción para la Fiesta de Año Nuevo"}});
  std::string other = f.create();
  f.stream(other, {{"content", "nada que ver"}});
  // The queries cover no accents, uppercase with an accent, two words, a word prefix, and a quoted
  // OR expression. All of them are percent-encoded because of accents, spaces and quotes.
  for (const char* q : {"cancion", "CANCIÓN", "ano nuevo", "fies", "año\" OR \"nada"}) {
    auto r = f.b->get(std::string("/sessions/search?q=") + percent_encode(q), f.token);
    ASSERT_EQ(r.status, 200) << q << r.body;
    auto results = r.json()["results"];
    if (std::string(q).find("OR") != std::string::npos) {
      // Query syntax in the text is searched as words, not obeyed.
      EXPECT_TRUE(results.empty()) << q;
      continue;
    }
    ASSERT_EQ(results.size(), 1u) << q;
    EXPECT_EQ(results[0]["session_id"], id);
    EXPECT_EQ(results[0]["title"], "Necesito una canción para la Fiesta de Año Nuevo");
    // The snippet shows the stored spelling with its accent, even when the query had none.
    EXPECT_NE(results[0]["snippet"].template get<std::string>().find("canción"), std::string::npos);
  }
  std::string stranger = register_account(*f.b, "bo@example.com", "another secret");
  EXPECT_TRUE(f.b->get("/sessions/search?q=cancion", stranger).json()["results"].empty());
  f.b->request("DELETE", "/sessions/" + id, "", {{"Authorization", "Bearer " + f.token}});
  // Deleting a session also removes its text from search results.
  EXPECT_TRUE(f.b->get("/sessions/search?q=cancion", f.token).json()["results"].empty());
}

// The mapping is a tree in which n2 has two children. The test expects three messages: the user
// question, the n3 answer and the n4 question. The hidden empty system message and the n3b branch,
// which is off the path to current_node, must not appear.
const char* k_chatgpt_export = R"([{
  "title": "Receta de paella", "create_time": 1714560000.5, "update_time": 1714560100.0,
  "current_node": "n4",
  "mapping": {
    "root": {"id": "root", "message": null, "parent": null, "children": ["n1"]},
    "n1": {"id": "n1", "parent": "root", "children": ["n2"], "message": {"id": "n1",
      "author": {"role": "system"}, "create_time": null,
      "content": {"content_type": "text", "parts": [""]},
      "metadata": {"is_visually_hidden_from_conversation": true}}},
    "n2": {"id": "n2", "parent": "n1", "children": ["n3", "n3b"], "message": {"id": "n2",
      "author": {"role": "user"}, "create_time": 1714560001.0,
      "content": {"content_type": "text", "parts": ["¿Cómo hago una paella?"]}, "metadata": {}}},
    "n3b": {"id": "n3b", "parent": "n2", "children": [], "message": {"id": "n3b",
      "author": {"role": "assistant"}, "create_time": 1714560002.0,
      "content": {"content_type": "text", "parts": ["Respuesta descartada"]}, "metadata": {}}},
    "n3": {"id": "n3", "parent": "n2", "children": ["n4"], "message": {"id": "n3",
      "author": {"role": "assistant"}, "create_time": 1714560003.0,
      "content": {"content_type": "text", "parts": ["Con arroz bomba y azafrán."]}, "metadata": {}}},
    "n4": {"id": "n4", "parent": "n3", "children": [], "message": {"id": "n4",
      "author": {"role": "user"}, "create_time": 1714560004.0,
      "content": {"content_type": "text", "parts": ["¿Y el caldo?"]}, "metadata": {}}}
  }
}])";

// The assistant's text is only in the content array, since its text field is empty. The second
// conversation has an empty name and no messages, and is expected not to count as imported.
const char* k_claude_export = R"([{
  "uuid": "c-1", "name": "Viaje a Lisboa", "created_at": "2024-05-01T10:00:00.000000Z",
  "updated_at": "2024-05-01T10:05:00.000000Z", "account": {"uuid": "acc"},
  "chat_messages": [
    {"uuid": "m1", "text": "Planifica 3 días en Lisboa", "sender": "human",
     "created_at": "2024-05-01T10:00:01.000000Z", "attachments": [], "files": []},
    {"uuid": "m2", "text": "", "content": [{"type": "text", "text": "Día 1: Alfama."}],
     "sender": "assistant", "created_at": "2024-05-01T10:00:05.000000+00:00",
     "attachments": [], "files": []}
  ]
}, {"uuid": "c-2", "name": "", "created_at": "2024-05-02T10:00:00Z", "chat_messages": []}])";

TEST(Sessions, ImportsChatGptAndClaudeExportsAndRejectsBadFilesWhole) {
  Fixture f;
  auto gpt = upload(*f.b, f.token, k_chatgpt_export);
  ASSERT_EQ(gpt.status, 200) << gpt.body;
  EXPECT_EQ(json::parse(gpt.body), json({{"imported", 1}, {"messages", 3}}));
  auto claude = upload(*f.b, f.token, k_claude_export);
  ASSERT_EQ(claude.status, 200) << claude.body;
  EXPECT_EQ(json::parse(claude.body), json({{"imported", 1}, {"messages", 2}}));

  auto list = f.b->get("/sessions", f.token).json();
  ASSERT_EQ(list.size(), 2u);
  std::map<std::string, json> by_title;
  for (const auto& s : list) {
    by_title[s["title"]] = f.b->get("/sessions/" + s["id"].get<std::string>(), f.token).json();
  }
  auto paella = by_title["Receta de paella"]["messages"];
  ASSERT_EQ(paella.size(), 3u);
  EXPECT_EQ(paella[0]["content"], "¿Cómo hago una paella?");
  EXPECT_EQ(paella[1]["content"], "Con arroz bomba y azafrán.");
  EXPECT_EQ(paella[2]["role"], "user");
  auto lisboa = by_title["Viaje a Lisboa"]["messages"];
  ASSERT_EQ(lisboa.size(), 2u);
  EXPECT_EQ(lisboa[1]["content"], "Día 1: Alfama.");
  EXPECT_EQ(lisboa[1]["role"], "assistant");
  // Imported text is searchable like any other.
  EXPECT_EQ(f.b->get("/sessions/search?q=azafran", f.token).json()["results"].size(), 1u);

  std::string truncated(k_claude_export);
  // Cutting the file in half leaves unbalanced JSON, which must be reported as a parse failure.
  truncated.resize(truncated.size() / 2);
  for (const auto& [file, message] : std::vector<std::pair<std::string, std::string>>{
           {truncated, "The file is not valid JSON; it may be incomplete or damaged."},
           {R"({"hello": 1})", "The file is not a conversations.json export from ChatGPT or Claude."},
           {std::string(R"([)") + k_chatgpt_export + R"(, {"unknown": true}])",
            "The file is not a conversations.json export from ChatGPT or Claude."}}) {
    auto r = upload(*f.b, f.token, file);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, message);
  }
  // Still the two earlier imports: nothing from the rejected files was kept, not even their valid
  // parts.
  EXPECT_EQ(f.b->get("/sessions", f.token).json().size(), 2u);  // nothing of the bad files
}

TEST(Sessions, SharePageEscapesEverythingAndExistsOnlyForRealConversations) {
  Fixture f;
  std::string id = f.create();
  // The content and the title carry raw markup, quotes and an ampersand, so the page must escape
  // every one of them.
  f.stream(id, {{"content", "<img src=x onerror=alert(1)> & \"quotes\""}});
  f.b->request("PATCH", "/sessions/" + id, R"({"title":"<script>alert('t')</script>"})",
               {{"Authorization", "Bearer " + f.token}, {"Content-Type", "application/json"}});
  auto page = f.b->get("/share/" + id);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_EQ(page.body.find("<img"), std::string::npos);
  // A single quote is expected as &#39;, so the escaping covers it along with <, >, & and double
  // quotes.
  EXPECT_NE(page.body.find("&lt;script&gt;alert(&#39;t&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;quotes&quot;"),
            std::string::npos);
  // The page is served with a policy that denies every resource type by default, in addition to
  // escaping its text.
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  // An id that was never created has no share page.
  EXPECT_EQ(f.b->get("/share/s000000000000000000000000").status, 404);
}

TEST(Sessions, ExportNeedsATicketOrTokenAndTicketsWorkOnce) {
  Fixture f;
  std::string id = f.create();
  f.stream(id, {{"content", "dato para exportar"}});
  EXPECT_EQ(f.b->get("/export").status, 401);
  // The ticket is obtained with the bearer token and lets a later request without one fetch the
  // export.
  auto ticket = f.b->post("/export/ticket", json::object(), f.token);
  ASSERT_EQ(ticket.status, 200);
  std::string t = ticket.json()["ticket"];
  auto doc = f.b->get("/export?ticket=" + t);
  ASSERT_EQ(doc.status, 200) << doc.body;
  EXPECT_NE(doc.header("Content-Disposition").find("attachment"), std::string::npos);
  auto j = doc.json();
  EXPECT_EQ(j["account"]["email"], "ana@example.com");
  ASSERT_EQ(j["conversations"].size(), 1u);
  EXPECT_EQ(j["conversations"][0]["messages"][0]["content"], "dato para exportar");
  // The export must not contain the words password or token_hash anywhere in its body.
  EXPECT_EQ(doc.body.find("password"), std::string::npos);
  EXPECT_EQ(doc.body.find("token_hash"), std::string::npos);
  // A second use of the same ticket is refused.
  EXPECT_EQ(f.b->get("/export?ticket=" + t).status, 401);  // used up
  EXPECT_EQ(f.b->get("/export", f.token).status, 200);     // a bearer works as well
}

TEST(Sessions, CompactFoldsOlderMessagesIntoASummary) {
  // The empty URL survives Fixture's emplace, so only the offline model is available for this
  // session.
  Fixture f(std::map<std::string, std::string>{{"RUVO_LLM_URL", ""}});  // offline model only: an extractive summary
  std::string id = f.create();
  for (const char* m : {"uno", "dos", "tres"}) {
    f.stream(id, {{"content", m}});
  }
  auto r = f.b->post("/sessions/" + id + "/compact", json::object(), f.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["compacted"], 2);
  // A second compaction right after the first folds nothing more.
  EXPECT_EQ(f.b->post("/sessions/" + id + "/compact", json::object(), f.token).json()["compacted"],
            0);
  // Every message is still shown.
  EXPECT_EQ(f.b->get("/sessions/" + id, f.token).json()["messages"].size(), 6u);
}

TEST(Sessions, RatingAndBadBodies) {
  Fixture f;
  std::string id = f.create();
  f.stream(id, {{"content", "hola"}});
  auto msgs = f.b->get("/sessions/" + id, f.token).json()["messages"];
  std::string mid = msgs[1]["id"];
  std::string uid = msgs[0]["id"];
  auto rate = [&](const std::string& m, const json& v) {
    return f.b->post("/sessions/" + id + "/messages/" + m + "/rate", {{"rating", v}}, f.token);
  };
  EXPECT_EQ(rate(mid, "up").status, 200);
  EXPECT_EQ(f.b->get("/sessions/" + id, f.token).json()["messages"][1]["rating"], "up");
  // A null rating clears the earlier one, which then reads back as null.
  EXPECT_EQ(rate(mid, nullptr).status, 200);
  EXPECT_TRUE(f.b->get("/sessions/" + id, f.token).json()["messages"][1]["rating"].is_null());
  EXPECT_EQ(rate(mid, "meh").status, 400);
  // Only answers can be rated. Using a user message's id gives 404.
  EXPECT_EQ(rate(uid, "up").status, 404);

  EXPECT_EQ(f.stream(id, {{"content", "  "}}).status, 400);
  // A javascript: URL in images is refused with 400.
  EXPECT_EQ(f.stream(id, {{"content", "x"}, {"images", {"javascript:alert(1)"}}}).status, 400);
  // "@@" is not valid base64 file data, so the request is refused.
  EXPECT_EQ(f.stream(id, {{"content", "x"}, {"files", {{{"name", "a"}, {"data", "@@"}}}}}).status,
            400);
  EXPECT_EQ(f.stream("s404", {{"content", "x"}}).status, 404);
  // None of the refused requests added a message, so the session still holds its first question
  // and answer.
  EXPECT_EQ(f.b->get("/sessions/" + id, f.token).json()["messages"].size(), 2u);
}

}  // namespace
}  // namespace ruvo::server::testing
