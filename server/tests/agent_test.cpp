// The code agent against the real binary: a scripted OpenAI-compatible service started here
// asks for tools, the server runs them in a real folder and streams what happens; clients
// leave mid-run; changes are reverted; blocked commands are approved.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// One streamed answer of the fake service: the deltas it sends, in order.
using Turn = std::vector<json>;

// Builds one streamed delta holding a single tool-call fragment at the given index. The name and
// id are added only when non-empty, so follow-up fragments of the same call carry nothing but more
// argument text. For example, call_delta(0, "", "", "x") gives
// {"tool_calls":[{"index":0,"function":{"arguments":"x"}}]}.
json call_delta(int index, const std::string& id, const std::string& name,
                const std::string& arguments) {
  json fn = {{"arguments", arguments}};
  if (!name.empty()) {
    fn["name"] = name;
  }
  json piece = {{"index", index}, {"function", fn}};
  if (!id.empty()) {
    piece["id"] = id;
    piece["type"] = "function";
  }
  return {{"tool_calls", json::array({piece})}};
}

// A tool call whose JSON arguments arrive in two pieces cut mid-string.
Turn call_turn(const std::string& name, const json& input) {
  // The cut falls inside the JSON text, so the server must join fragments by index before parsing.
  // For {"path":"a"}, 12 characters, half is 6: the pieces are {"path and ":"a"}.
  std::string args = input.dump();
  size_t half = args.size() / 2;
  return {call_delta(0, "call_" + name, name, args.substr(0, half)),
          call_delta(0, "", "", args.substr(half))};
}

// A one-delta turn: plain assistant content and no tool call.
Turn text_turn(const std::string& text) { return {{{"content", text}}}; }

// An httplib server on a loopback port chosen at bind time, listening on its own thread. Each chat
// request records its parsed body and pops the next scripted turn; once the script is empty it
// answers with a fixed text turn. The handlers run on server threads, so every field they share
// with the test is read and written under m_mu, and m_cv wakes the wait_* calls when m_started or
// m_closed change.
class ScriptedModel {
 public:
  ScriptedModel() {
    // Lists one model id, the one Fixture::run asks for by default.
    m_server.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":[{"id":"fake-1"}]})", "application/json");
    });
    m_server.Post("/v1/chat/completions",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    Turn turn;
                    bool silent = false;
                    {
                      std::lock_guard lock(m_mu);
                      // Parsed without exceptions, so a malformed body is recorded as a discarded
                      // value instead of throwing inside the handler.
                      m_requests.push_back(json::parse(req.body, nullptr, false));
                      // Copied under the lock so the content provider, which runs later, needs no
                      // lock to know its mode.
                      silent = m_silent;
                      if (!m_script.empty()) {
                        turn = m_script.front();
                        m_script.erase(m_script.begin());
                      } else {
                        turn = text_turn("Hecho.");
                      }
                      m_started = true;
                    }
                    // Notified after the lock is released; wait_started() sees m_started set by
                    // the first request of any kind to this endpoint.
                    m_cv.notify_all();
                    res.set_chunked_content_provider(
                        "text/event-stream", [this, turn, silent](size_t, httplib::DataSink& sink) {
                          if (silent) {
                            // Keep-alive comments only, until the server hangs up.
                            for (int i = 0; i < 3000; ++i) {
                              std::string ping = ": ping\n\n";
                              if (!sink.write(ping.data(), ping.size())) {
                                break;
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            }
                            {
                              std::lock_guard lock(m_mu);
                              m_closed = true;
                            }
                            m_cv.notify_all();
                            // Returning false ends the response without a [DONE] line, after
                            // m_closed records that the stream stopped.
                            return false;
                          }
                          for (const auto& delta : turn) {
                            // Each delta is wrapped as choices[0].delta in one SSE data line
                            // ending in a blank line.
                            json j = {{"choices", json::array({{{"index", 0}, {"delta", delta}}})}};
                            std::string s = "data: " + j.dump() + "\n\n";
                            sink.write(s.data(), s.size());
                          }
                          // The [DONE] sentinel marks the end of the stream for the reader.
                          std::string done = "data: [DONE]\n\n";
                          sink.write(done.data(), done.size());
                          sink.done();
                          return true;
                        });
                  });
    // Binding before the listener thread starts makes m_port, and with it url(), valid as soon as
    // the constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~ScriptedModel() {
    // Waits up to about 5 s for the listen loop to be running before stopping it, so stop()
    // reaches a running loop and join() can return.
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }
  // Replaces any turns not yet served and forgets earlier requests, so requests() afterwards shows
  // only what this script was used for.
  void script(std::vector<Turn> turns) {
    std::lock_guard lock(m_mu);
    m_script = std::move(turns);
    m_requests.clear();
  }
  // Applies to every later chat request; there is no way back to scripted answers.
  void set_silent() {
    std::lock_guard lock(m_mu);
    m_silent = true;
  }
  std::vector<json> requests() {
    std::lock_guard lock(m_mu);
    return m_requests;
  }
  // Returns false if no chat request arrived within 10 s.
  bool wait_started() {
    std::unique_lock lock(m_mu);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
  }
  bool wait_closed() {
    std::unique_lock lock(m_mu);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_closed; });
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mu;
  std::condition_variable m_cv;
  // Turns still to be served, front first.
  std::vector<Turn> m_script;
  // Every chat request body in arrival order, as parsed JSON.
  std::vector<json> m_requests;
  bool m_silent = false;
  bool m_started = false;
  bool m_closed = false;
};

// Joins the events' type fields with single spaces, using "?" for an event without one. Events
// typed progress and done give "progress done".
std::string types_of(const std::vector<json>& events) {
  std::string s;
  for (const auto& e : events) {
    s += (s.empty() ? "" : " ") + e.value("type", std::string("?"));
  }
  return s;
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scans the numeric entries of /proc and compares each raw cmdline, whose arguments are each ended
// by a NUL byte, with the given bytes. The caller must therefore pass the exact bytes, trailing
// NULs included. A process that exits mid-scan just reads as empty.
bool running(const std::string& cmdline) {
  bool found = false;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' &&
          slurp(std::string("/proc/") + e->d_name + "/cmdline") == cmdline) {
        found = true;
        break;
      }
    }
    ::closedir(d);
  }
  return found;
}

// Waits (at most 15 s) until a process with exactly this command line runs, or none does.
bool wait_running(const std::string& cmdline, bool wanted) {
  for (int i = 0; i < 1500; ++i) {
    if (running(cmdline) == wanted) {
      // Returns as soon as the state matches, so a process already in the wanted state costs a
      // single scan.
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One backend process per test, with a fresh data folder and a fresh project folder, pointed at
// its own ScriptedModel; an account is registered and the project attached before the test body
// runs. Member order matters: model is built before b, so its URL can go into b's environment.
// Destruction runs in reverse, so the backend stops before the model server and before the folders
// are removed.
struct Fixture {
  TempDir data;
  TempDir project;
  ScriptedModel model;
  std::unique_ptr<Backend> b;
  std::string token;
  explicit Fixture(std::map<std::string, std::string> env = {}) {
    // emplace leaves keys the caller already set untouched, so a test can override these values.
    env.emplace("RUVO_LLM_URL", model.url());
    env.emplace("RUVO_LLM_KEY", "sk-secreto-de-prueba");
    env.emplace("RUVO_OFFLINE_PACE_MS", "0");
    b = std::make_unique<Backend>(data.path, env);
    token = register_account(*b, "ana@example.com", "correct horse", "Ana");
    attach(project.path);
  }
  // Connecting another folder replaces the current workspace; the approval test switches away and
  // back this way.
  void attach(const std::filesystem::path& folder) {
    auto r = b->post("/workspace/connect", {{"path", folder.string()}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // A single user message, no images, and the chosen model name.
  json body(const std::string& text, const std::string& model) const {
    return {{"messages", json::array({{{"role", "user"}, {"content", text}}})},
            {"images", json::array()},
            {"model", model}};
  }
  // Waits for the whole streamed reply and splits it into events; as replaces the fixture's own
  // token when it is not empty.
  std::vector<json> run(const std::string& text, const std::string& model = "fake-1",
                        const std::string& as = "") {
    auto r = b->post("/agent/run", body(text, model), as.empty() ? token : as);
    EXPECT_EQ(r.status, 200) << r.body;
    return events_of(r.body);
  }
  // A complete raw HTTP/1.1 request with Connection: close, for read_stream, so a test can read
  // the reply piece by piece and hang up mid-stream.
  std::string raw_run(const std::string& text) const {
    std::string b2 = body(text, "fake-1").dump();
    return "POST /agent/run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b->port()) +
           "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(b2.size()) +
           "\r\nConnection: close\r\n\r\n" + b2;
  }
  // Approves this exact command text for the caller's account.
  void approve(const std::string& command, const std::string& as = "") {
    auto r = b->post("/terminal/approve", {{"command", command}}, as.empty() ? token : as);
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

TEST(Agent, WritesAFileRunsACommandAndSendsTheResultsBack) {
  Fixture f;
  // Approved, so it runs through the shell: the file the agent wrote, then the environment.
  const std::string command = "cat hola.txt; env";
  // Approved before the run, so the run_command call below goes through instead of being blocked.
  f.approve(command);
  // Three turns, so three chat requests: write the file, run the command, then a closing text.
  f.model.script({call_turn("write_file", {{"path", "hola.txt"}, {"content", "hola mundo"}}),
                  call_turn("run_command", {{"command", command}}), text_turn("Listo.")});
  auto events = f.run("escribe hola.txt y muéstralo");

  EXPECT_EQ(slurp(f.project.path / "hola.txt"), "hola mundo");
  // progress comes first, then one tool_call/tool_result pair for each scripted call, then the
  // text and done; the event indices used below follow from this order.
  EXPECT_EQ(types_of(events), "progress tool_call tool_result tool_call tool_result text done");
  EXPECT_EQ(events[1]["name"], "write_file");
  EXPECT_EQ(events[1]["input"]["path"], "hola.txt");
  EXPECT_EQ(events[3]["input"]["command"], command);
  const std::string output = events[4]["result"];
  EXPECT_NE(output.find("hola mundo"), std::string::npos) << output;
  // The command sees TERM=dumb, but neither the LLM key nor any RUVO_ variable the server was
  // started with.
  EXPECT_NE(output.find("TERM=dumb"), std::string::npos) << output;
  EXPECT_EQ(output.find("sk-secreto"), std::string::npos) << output;
  EXPECT_EQ(output.find("RUVO_"), std::string::npos) << output;
  EXPECT_EQ(events[5]["text"], "Listo.");

  auto sent = f.model.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The first request offers seven tools and opens with a system message.
  EXPECT_EQ(sent[0]["tools"].size(), 7u);
  EXPECT_EQ(sent[0]["messages"][0]["role"], "system");
  // Each later request carries the model's call and the tool's answer to it.
  for (size_t i = 1; i < 3; ++i) {
    const auto& msgs = sent[i]["messages"];
    // The model's call and the tool's reply are the last two messages of each follow-up request.
    const auto& call = msgs[msgs.size() - 2];
    const auto& result = msgs[msgs.size() - 1];
    EXPECT_EQ(call["role"], "assistant");
    ASSERT_EQ(call["tool_calls"].size(), 1u);
    EXPECT_EQ(result["role"], "tool");
    // call_turn gives each call the id "call_" + its name, which the tool message must echo back.
    EXPECT_EQ(result["tool_call_id"], call["tool_calls"][0]["id"]);
  }
  // The third request ends with the command's output, which includes the written file's text.
  EXPECT_NE(sent[2]["messages"].back()["content"].get<std::string>().find("hola mundo"),
            std::string::npos);
  // The change is listed for its author.
  auto changes = f.b->get("/workspace/changes", f.token).json()["changes"];
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["action"], "create");
  EXPECT_EQ(changes[0]["path"], "hola.txt");
}

TEST(Agent, AClientLeavingWhileTheModelIsSilentClosesTheUpstreamRequest) {
  Fixture f;
  // From now on the model only sends keep-alive comments, so the run hangs waiting on it.
  f.model.set_silent();
  std::atomic<int> second_status{0};
  // on_read runs after every chunk; the first one waits until the model has the request, then
  // returns false to drop the connection.
  read_stream(f.b->port(), f.raw_run("hola"), [&](const std::string&) {
    if (!f.model.wait_started()) {
      // If the model never saw a request within 10 s, keep reading; the assertions below will then
      // fail.
      return true;
    }
    // One run per workspace: a second one is refused while this one goes on.
    second_status = f.b->post("/agent/run", f.body("otra", "fake-1"), f.token).status;
    return false;
  });
  EXPECT_EQ(second_status, 409);
  // m_closed is set only when the model's stream write fails or its ping loop runs out, which
  // shows the backend ended the upstream request after the client left.
  EXPECT_TRUE(f.model.wait_closed()) << f.b->log();
}

TEST(Agent, AClientLeavingKillsTheRunningCommandWithItsGroup) {
  Fixture f;
  // One backgrounded and one foreground sleep, so two processes in the same group; the unusual
  // durations keep their command lines distinct from anything else running.
  const std::string command = "sleep 60.25 & sleep 60.5";
  f.approve(command);
  f.model.script({call_turn("run_command", {{"command", command}})});
  // The explicit length keeps the embedded NULs that /proc cmdline uses: "sleep\0" is 6 bytes and
  // "60.25\0" is 6, giving 12; the second string is 6 + 5 = 11.
  const std::string first(
      "sleep\0"
      "60.25\0",
      12);
  const std::string second(
      "sleep\0"
      "60.5\0",
      11);
  bool started = false;
  read_stream(f.b->port(), f.raw_run("duerme"), [&](const std::string& got) {
    // Waits for the tool_call event before looking for the processes.
    if (got.find("\"tool_call\"") == std::string::npos) {
      return true;
    }
    started = wait_running(first, true) && wait_running(second, true);
    return false;  // leave while the command runs
  });
  ASSERT_TRUE(started);
  // Both must be gone after the client leaves, including the backgrounded one that is not the
  // shell's direct wait.
  EXPECT_TRUE(wait_running(first, false));
  EXPECT_TRUE(wait_running(second, false));
}

TEST(Agent, ASlowCommandSendsHeartbeatsAndIsStoppedAtItsTimeLimit) {
  // A heartbeat every second and a 2 s limit per command.
  Fixture f({{"RUVO_AGENT_HEARTBEAT_S", "1"}, {"RUVO_AGENT_COMMAND_TIMEOUT_S", "2"}});
  const std::string command = "sleep 30";
  f.approve(command);
  f.model.script({call_turn("run_command", {{"command", command}}), text_turn("Fin.")});
  auto started = std::chrono::steady_clock::now();
  auto events = f.run("espera");
  // sleep 30 must be cut off long before its 30 s; 20 s leaves slack for start-up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  bool beat = false;
  std::string result;
  for (const auto& e : events) {
    // Only heartbeats sent before the tool result, while the command runs, are checked.
    if (e["type"] == "heartbeat" && result.empty()) {
      beat = true;
      EXPECT_EQ(e["phase"], "comando");
      EXPECT_EQ(e["activity"], "ejecutando: sleep 30");
      EXPECT_GE(e["elapsed_s"].get<int>(), 1);
    }
    if (e["type"] == "tool_result") {
      result = e["result"];
    }
  }
  EXPECT_TRUE(beat) << types_of(events);
  // The result must name the configured 2 s limit.
  EXPECT_NE(result.find("límite de 2 s"), std::string::npos) << result;
  // The run still completes with done after the timeout.
  EXPECT_EQ(events.back()["type"], "done");
}

TEST(Agent, RevertsOverHttp) {
  Fixture f;
  {
    // Mode 0750 is set so the revert can later be checked to bring back the file's permissions as
    // well.
    std::ofstream(f.project.path / "viejo.sh") << "echo viejo\n";
    ::chmod((f.project.path / "viejo.sh").c_str(), 0750);
  }
  // Four offline runs: create a file, edit viejo.sh, create a second file, then edit viejo.sh
  // again.
  f.run("crea `nuevo.txt` con `hola`", "ruvo-offline");
  f.run("edita `viejo.sh`: `viejo` -> `nuevo`", "ruvo-offline");
  f.run("crea `tocado.txt` con `del agente`", "ruvo-offline");
  f.run("edita `viejo.sh`: `nuevo` -> `otro`", "ruvo-offline");
  ASSERT_EQ(slurp(f.project.path / "viejo.sh"), "echo otro\n");
  // The agent's file is changed by hand, so reverting its creation must be refused later.
  std::ofstream(f.project.path / "tocado.txt") << "editado a mano";

  auto changes = f.b->get("/workspace/changes", f.token).json()["changes"];
  // Four entries are expected: both edits of viejo.sh and the two created files.
  ASSERT_EQ(changes.size(), 4u) << changes;
  // Newest first: for viejo.sh the older of its two edits is kept, so reverting it undoes
  // the newer one too.
  std::map<std::string, std::string> id_of;
  // Later entries overwrite earlier ones, so for viejo.sh the map keeps the id listed last, which
  // in a newest-first list is the older edit.
  for (const auto& c : changes) {
    id_of[c["path"]] = c["id"];
  }
  EXPECT_EQ(changes[0]["path"], "viejo.sh");
  EXPECT_NE(changes[0]["id"], id_of["viejo.sh"]);
  auto diff = f.b->get("/workspace/changes/" + id_of["nuevo.txt"] + "/diff", f.token).json();
  // The diff of a created file shows its content as added lines.
  EXPECT_NE(diff["diff"].get<std::string>().find("+hola"), std::string::npos) << diff;

  // The expected outcome of reverting one path's change: status, the restored field, and the file
  // left on disk.
  struct Case {
    std::string path;
    int status;
    std::string restored;
    bool exists;
    std::string content;
  };
  // A created file is deleted; viejo.sh returns to its first content; the hand-edited file gets
  // 409 and keeps the hand-written text.
  for (const Case& c : std::vector<Case>{
           {"nuevo.txt", 200, "deleted", false, ""},
           {"viejo.sh", 200, "restored", true, "echo viejo\n"},
           {"tocado.txt", 409, "", true, "editado a mano"},
       }) {
    auto r = f.b->post("/workspace/changes/" + id_of[c.path] + "/revert", json::object(), f.token);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.json()["restored"], c.restored) << c.path;
      EXPECT_EQ(r.json()["path"], c.path);
    }
    EXPECT_EQ(std::filesystem::exists(f.project.path / c.path), c.exists) << c.path;
    if (c.exists) {
      EXPECT_EQ(slurp(f.project.path / c.path), c.content) << c.path;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((f.project.path / "viejo.sh").c_str(), &st), 0);
  // The restored file keeps its original permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  auto left = f.b->get("/workspace/changes", f.token).json()["changes"];
  // Only the refused change stays listed; the reverted ones, including the newer viejo.sh edit,
  // are gone.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["path"], "tocado.txt");
}

TEST(Agent, AnApprovalIsForOneCommandOnceInOneWorkspaceForOneAccount) {
  Fixture f;
  TempDir other;
  std::string bea = register_account(*f.b, "bea@example.com", "correct horse", "Bea");
  const std::string order = "ejecuta `touch marca`";
  // Looks only at the first tool result and treats it as blocked when its text starts with the
  // fixed prefix. A run with no tool result fails the test.
  auto blocked = [&](const std::vector<json>& events) {
    for (const auto& e : events) {
      if (e["type"] == "tool_result") {
        return e["result"].get<std::string>().rfind("MODO_SEGURO", 0) == 0;
      }
    }
    ADD_FAILURE() << "no tool result: " << types_of(events);
    return false;
  };
  // Nothing approved yet, so the command is blocked.
  EXPECT_TRUE(blocked(f.run(order, "ruvo-offline")));
  f.approve("touch marca");
  // The approval was made by the first account, so a second account's run stays blocked.
  EXPECT_TRUE(blocked(f.run(order, "ruvo-offline", bea))) << "another account";
  f.attach(other.path);
  // Same account, but another workspace is attached.
  EXPECT_TRUE(blocked(f.run(order, "ruvo-offline"))) << "another workspace";
  f.attach(f.project.path);
  // Back in the original workspace the approval applies: the command runs and creates its file
  // there only.
  EXPECT_FALSE(blocked(f.run(order, "ruvo-offline")));
  EXPECT_TRUE(std::filesystem::exists(f.project.path / "marca"));
  EXPECT_FALSE(std::filesystem::exists(other.path / "marca"));
  // The approval was used up by that one run.
  EXPECT_TRUE(blocked(f.run(order, "ruvo-offline"))) << "used up";
}

// Runs curl as another OS user and returns the status code.
std::string curl_as_nobody(int port, const std::string& method, const std::string& path,
                           const std::string& token) {
  // setpriv runs curl as uid and gid 65534 with no extra groups; -w prints only the status code,
  // and curl prints 000 when no response arrives.
  std::string cmd =
      "setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -o /dev/null "
      "-w '%{http_code}' --max-time 10 -X " +
      method + " -H 'Authorization: Bearer " + token +
      "' http://127.0.0.1:" + std::to_string(port) + path + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      out += buf;
    }
    ::pclose(p);
  }
  // Empty if popen failed.
  return out;
}

TEST(Agent, AnotherUserOfTheMachineIsRefusedEvenWithAToken) {
  // Switching to another user needs root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "running a client as another user needs root";
  }
  Fixture f;
  // Every route is called with a valid token and must still answer 403, because the client process
  // belongs to another OS user.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/workspace"},
           {"GET", "/files?path="},
           {"GET", "/files/read?path=x"},
           {"GET", "/workspace/changes"},
           {"POST", "/terminal/approve"},
           {"POST", "/agent/run"},
       }) {
    EXPECT_EQ(curl_as_nobody(f.b->port(), method, path, f.token), "403") << method << " " << path;
  }
}

}  // namespace
}  // namespace ruvo::server::testing
