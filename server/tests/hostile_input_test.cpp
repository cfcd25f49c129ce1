// Input a hostile local user can send, against the real binary: each case gets its sentence,
// the server stays up and nothing is stored.
#include <gtest/gtest.h>

#include <functional>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// A ChatGPT export whose single conversation has no current node and whose first-child
// chain runs in a circle.
std::string cyclic_tree() {
  // The root's only child is "a", "a"'s only child is "b", and "b" lists "a" again as its child,
  // so following first children from the root visits root, a, b, a, b and never reaches a node
  // without children; the conversation has no "current_node" field, and the test expects the same
  // loop sentence as cyclic_parents.
  json mapping = {
      {"root", {{"parent", nullptr}, {"children", {"a"}}}},
      {"a",
       {{"parent", "root"},
        {"children", {"b"}},
        {"message", {{"author", {{"role", "user"}}}, {"content", {{"parts", {"hola"}}}}}}}},
      {"b", {{"parent", "a"}, {"children", {"a"}}}},
  };
  // Wrapping the conversation in a one-element array gives the shape the import route takes: a
  // list of conversations, each with a title and a node mapping.
  return json::array({{{"title", "bucle"}, {"mapping", mapping}}}).dump();
}

// The same tree walked upwards: a current node whose parents loop.
std::string cyclic_parents() {
  // Starting at "a", the parent chain runs a, b, a, b, so a walk up from the current node never
  // reaches a node whose parent is null.
  json mapping = {
      {"a", {{"parent", "b"}, {"children", json::array()}}},
      {"b", {{"parent", "a"}, {"children", {"a"}}}},
  };
  return json::array({{{"title", "bucle"}, {"current_node", "a"}, {"mapping", mapping}}}).dump();
}

// Every case is sent in turn to one running server. The health check after each case makes a crash
// fail at the case that caused it, not at a later one.
TEST(HostileInput, EachGetsItsSentenceAndNothingIsStored) {
  TempDir dir;
  Backend b(dir.path, {{"RUVO_OFFLINE_PACE_MS", "0"}});
  std::string token = register_account(b, "ana@example.com", "correct horse");
  auto created = b.post("/sessions", json::object(), token);
  ASSERT_EQ(created.status, 201);
  // This empty session is the only stored thing, and the checks after the loop compare against its
  // fresh state.
  const std::string id = created.json()["id"];
  // This is 100,000 opening brackets with no closing ones, far past the 64 levels named in
  // too_deep. The JSON is also unterminated, yet the cases expect the depth sentence rather than a
  // parse error.
  const std::string deep(100000, '[');
  const std::string too_deep = "The request body is nested too deeply (at most 64 levels).";
  const std::string loops =
      "A ChatGPT conversation's message tree loops back on itself; the file is damaged.";

  struct Case {
    std::string name;
    std::function<Reply()> send;
    int status;
    std::string sentence;
  };
  // Returns a callable rather than a Reply, so each request is made only when the loop calls it.
  // method, path and body are copied because they end with this outer call. b and token are taken
  // by reference and outlive the cases vector.
  auto json_request = [&](std::string method, std::string path, std::string body) {
    return [&b, &token, method, path, body] {
      return b.request(
          method, path, body,
          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    };
  };
  const std::vector<Case> cases = {
      {"deep body, no account", json_request("POST", "/auth/login", deep), 400, too_deep},
      {"deep body in an object", json_request("PUT", "/personalize", "{\"style\":" + deep), 400,
       too_deep},
      {"deep import", [&] { return upload(b, token, deep); }, 400,
       "The file is nested too deeply to be a conversations export."},
      {"cyclic tree", [&] { return upload(b, token, cyclic_tree()); }, 400, loops},
      {"cyclic parents", [&] { return upload(b, token, cyclic_parents()); }, 400, loops},
      {"boolean for a number",
       json_request("POST", "/sessions/" + id + "/edit", R"({"index":true,"content":"x"})"), 400,
       "The field \"index\" must be a whole number."},
      {"number for a boolean", json_request("PATCH", "/sessions/" + id, R"({"pinned":1})"), 400,
       "The field \"pinned\" must be true or false."},
      {"huge title",
       json_request("PATCH", "/sessions/" + id, json({{"title", std::string(100000, 'x')}}).dump()),
       400, "The title must be text of at most 500 bytes."},
      {"70 MiB chunked, no account",
       [&] {
         // 70u << 20 is 73,400,320 bytes of spaces, sent to the login route, which needs no
         // session. The 1 MiB limit therefore has to hold before any account is looked at.
         return send_raw(b.port(), "POST /auth/login HTTP/1.1\r\nContent-Type: application/json",
                         70u << 20, ' ', true)
             .reply;
       },
       413, "The request body is too large (at most 1 MiB)."},
      {"2 MiB JSON body",
       [&] {
         // 2u << 20 is 2,097,152 bytes, twice the 1 MiB limit, sent with a valid token; it must
         // get the same 413 sentence as the much larger body above.
         return send_raw(b.port(),
                         "PUT /personalize HTTP/1.1\r\nContent-Type: application/json\r\n"
                         "Authorization: Bearer " +
                             token,
                         2u << 20, ' ', false)
             .reply;
       },
       413, "The request body is too large (at most 1 MiB)."},
      {"body on a GET",
       [&] { return send_raw(b.port(), "GET /health HTTP/1.1", 1u << 20, 'x', true).reply; }, 400,
       "This request must not carry a body."},
  };
  for (const auto& c : cases) {
    Reply r = c.send();
    // Only the first 200 bytes of the reply go into the failure message, so a reply that echoes a
    // 100,000-byte input stays readable.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.body, c.sentence) << c.name;
    // This is an ASSERT: once the server is down, every later case would fail for that reason
    // alone.
    ASSERT_EQ(b.get("/health").status, 200) << "the server went down after: " << c.name;
  }
  // Nothing was stored: the one conversation is as it was and nothing was imported.
  auto list = b.get("/sessions", token).json();
  // Exactly the one session created above, so none of the three refused imports added a
  // conversation.
  ASSERT_EQ(list.size(), 1u);
  // These are the fields the PATCH cases tried to change; the 100,000-byte title and the numeric
  // pinned were both refused without writing anything.
  EXPECT_EQ(list[0]["title"], "");
  EXPECT_EQ(list[0]["pinned"], false);
  // The edit with a boolean index left no message behind.
  EXPECT_TRUE(b.get("/sessions/" + id, token).json()["messages"].empty());
}

TEST(HostileInput, ALargeChunkedBodyIsCutOffAtTheLimit) {
  // The server stops taking the body near the route's limit instead of reading all of it.
  TempDir dir;
  // No account and no overrides: the register route has to take the body before any account
  // exists.
  Backend b(dir.path);
  auto sent = send_raw(b.port(), "POST /auth/register HTTP/1.1\r\nContent-Type: application/json",
                       70u << 20, ' ', true);
  // 16u << 20 is 16,777,216 bytes, under a quarter of the 73,400,320 offered. body_sent counts
  // what send_raw got written, so staying below it shows the server stopped reading early.
  EXPECT_LT(sent.body_sent, 16u << 20);
  EXPECT_EQ(b.get("/health").status, 200);
}

TEST(HostileInput, OddTimesAndLongTitlesInAnImportAreKeptSafe) {
  TempDir dir;
  Backend b(dir.path);
  std::string token = register_account(b, "ana@example.com", "correct horse");
  // A single-node tree whose message time is 1e300 seconds, with -1e300 as the conversation's own
  // time below. Neither is a usable date, and the import must still answer 200.
  json mapping = {
      {"n1",
       {{"parent", nullptr},
        {"children", json::array()},
        {"message",
         {{"author", {{"role", "user"}}},
          {"create_time", 1e300},
          {"content", {{"parts", {"hola"}}}}}}}},
  };
  json file = json::array({{{"title", std::string(100000, 't')},
                            {"create_time", -1e300},
                            {"current_node", "n1"},
                            {"mapping", mapping}}});
  auto r = upload(b, token, file.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  auto list = b.get("/sessions", token).json();
  ASSERT_EQ(list.size(), 1u);
  // The 100,000-byte title comes back shortened. 504 allows a few bytes beyond the 500-byte title
  // limit checked in the other test.
  EXPECT_LE(list[0]["title"].get<std::string>().size(), 504u);
  auto messages = b.get("/sessions/" + list[0]["id"].get<std::string>(), token).json()["messages"];
  ASSERT_EQ(messages.size(), 1u);
  // The stored time begins with "20", so the out-of-range 1e300 was not written out as it came.
  EXPECT_EQ(messages[0]["created_at"].get<std::string>().substr(0, 2), "20");
}

}  // namespace
}  // namespace ruvo::server::testing
