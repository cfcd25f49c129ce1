// Drives the platform layer's web surface in a real window: a custom scheme's status, headers
// and bytes; scripts for the top frame and for all frames; page messages answered at once,
// later from a worker thread, with an error, or never; the window event of a new document.
// Prints one line per check and exits 0 when all pass. Run under a display by platform_test.py.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/dispatcher.hpp"

using namespace ruvo::platform;

namespace {

// The body runs through call_async_js, and the settled value's JSON is compared as text with
// expected, so spacing counts: the bytes check must produce [201,"yes",[0,1,255,10]] exactly.
struct Check {
  const char* name;
  std::string body;      // an async function body
  std::string expected;  // the JSON of the settled value
};

// Also the URI the echo handler reports and the URL the load poll waits for; the second phase
// loads it with "?again" appended.
const std::string k_page_url = "ruvotest://host/page";

// The checks run in this order, one at a time. The fragment and history check comes last so that
// its navigation is counted before the one-page-event check.
std::vector<Check> checks() {
  const std::string post = "window.webkit.messageHandlers.echo.postMessage";
  return {
      {"script in the top frame", "return window.__top;", "1"},
      {"script for all frames reaches the iframe",
       "return document.querySelector('iframe').contentWindow.__all;", "1"},
      {"top-frame script stays out of the iframe",
       "return document.querySelector('iframe').contentWindow.__top ?? null;", "null"},
      {"scheme status, header and bytes",
       "const r = await fetch('/bytes'); return [r.status, r.headers.get('X-Test'), "
       "Array.from(new Uint8Array(await r.arrayBuffer()))];",
       "[201,\"yes\",[0,1,255,10]]"},
      {"scheme 404", "const r = await fetch('/missing'); return r.status;", "404"},
      {"message answered at once",
       "const r = await " + post + "('hi'); return [r.body, r.label, r.uri];",
       "[\"hi\",\"main\",\"" + k_page_url + "\"]"},
      {"non-string body arrives as JSON", "return (await " + post + "({a: [1, 'x']})).body;",
       "\"{\\\"a\\\":[1,\\\"x\\\"]}\""},
      {"message answered later from a worker thread", "return await " + post + "('later');",
       "\"from-thread\""},
      {"message rejected with a text",
       "try { await " + post + "('fail'); return 'resolved'; } catch (e) { return e.message; }",
       "\"nope\""},
      {"message dropped unanswered",
       "try { await " + post + "('drop'); return 'resolved'; } catch (e) { return e.message; }",
       "\"no reply\""},
      {"invalid JSON reply resolves null", "return await " + post + "('badjson');", "null"},
      {"moving to a fragment stays on the page",
       "location.hash = 'x'; history.pushState({}, '', '/page#y'); "
       "await new Promise((done) => setTimeout(done, 100)); return location.hash;",
       "\"#y\""},
  };
}

SchemeResponse serve(const SchemeRequest& request) {
  if (request.uri == k_page_url || request.uri == k_page_url + "?again") {
    return {200,
            {{"Content-Type", "text/html"}},
            "<!doctype html><html><body><iframe src=\"/frame\"></iframe></body></html>"};
  }
  if (request.uri == "ruvotest://host/frame") {
    return {200, {{"Content-Type", "text/html"}}, "<!doctype html><p>frame</p>"};
  }
  if (request.uri == "ruvotest://host/bytes") {
    // The explicit length of 4 keeps the leading NUL byte, which a plain C-string constructor
    // would stop at.
    return {201,
            {{"Content-Type", "application/octet-stream"}, {"X-Test", "yes"}},
            std::string("\x00\x01\xff\n", 4)};
  }
  // Any other URI, such as /missing, gets 404.
  return {404, {{"Content-Type", "text/plain"}}, "missing"};
}

// The reply is a shared_ptr so that "later" can hand it to a detached thread that resolves it 20
// ms afterwards off the main thread. For "drop" the reply is never used, and the check expects the
// rejection "no reply".
void on_message(const PageMessage& message, std::shared_ptr<MessageReply> reply) {
  if (message.body == "later") {
    std::thread([reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply->resolve_json("\"from-thread\"");
    }).detach();
  } else if (message.body == "fail") {
    reply->reject("nope");
  } else if (message.body == "drop") {
    // Dropped: the destructor answers.
  } else if (message.body == "badjson") {
    reply->resolve_json("{not json");
  } else {
    // Escapes only '"' and '\\'; the bodies in checks() contain no other character JSON needs
    // escaped. For example {"a":[1,"x"]} becomes "{\"a\":[1,\"x\"]}", as the non-string body check
    // expects.
    auto quote = [](const std::string& text) {
      std::string out = "\"";
      for (char c : text) {
        if (c == '"' || c == '\\') {
          out += '\\';
        }
        out += c;
      }
      return out + "\"";
    };
    reply->resolve_json("{\"body\":" + quote(message.body) + ",\"label\":" +
                        quote(message.window_label) + ",\"uri\":" + quote(message.page_uri) +
                        "}");
  }
}

// Driven on the main thread: wait_for_load polls until the expected document is complete, then
// run_next chains the checks through their callbacks, so only one script is in flight at a time.
struct Runner {
  App* app = nullptr;
  Window* window = nullptr;
  std::vector<Check> list = checks();
  std::size_t next = 0;
  int failures = 0;
  int load_polls = 0;
  int page_changes = 0;  // PageChanged events of the main window
  std::string expected_url = k_page_url;

  void wait_for_load() {
    window->eval_js("document.readyState === 'complete' && location.href",
                    [this](Result<std::string> result) {
                      // eval_js yields JSON text, so a finished load matches the URL wrapped in
                      // quotes; before the page completes the expression yields false.
                      if (result.ok() && result.value() == "\"" + expected_url + "\"") {
                        run_next();
                      } else if (++load_polls > 600) {
                        std::printf("FAIL page load\n");
                        finish(1);
                      } else {
                        // The wait happens on a detached thread and the retry is posted back, so
                        // the main loop keeps running and the window is touched only from the main
                        // thread.
                        std::thread([this] {
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          post_to_main([this] { wait_for_load(); });
                        }).detach();
                      }
                    });
  }

  void run_next() {
    // Two phases, told apart by expected_url. next stays at list.size() after the reload, so the
    // next run_next goes straight to the final branch without rerunning the checks.
    if (next == list.size() && expected_url == k_page_url) {
      // One document so far, whatever the fragment and history changes did.
      const bool one_page = page_changes == 1;
      std::printf("%s one page event for one document\n", one_page ? "ok  " : "FAIL");
      failures += one_page ? 0 : 1;
      expected_url = k_page_url + "?again";
      window->load_uri(expected_url);
      wait_for_load();
      return;
    }
    if (next == list.size()) {
      const bool second_page = page_changes == 2;
      std::printf("%s a new document is a page event\n", second_page ? "ok  " : "FAIL");
      // app->window must return this same window for "main" and nullptr for an unknown label.
      const bool window_ok = window->is_visible() && window->uri() == expected_url &&
                             app->window("main") == window && app->window("other") == nullptr;
      std::printf("%s window queries\n", window_ok ? "ok  " : "FAIL");
      finish(failures == 0 && second_page && window_ok ? 0 : 1);
      return;
    }
    // check refers to an element of list, which never changes after construction, so the reference
    // is still valid when the callback runs.
    const Check& check = list[next++];
    window->call_async_js(check.body, [this, &check](Result<std::string> result) {
      const std::string got = result.ok() ? result.value() : "error: " + result.error();
      const bool pass = got == check.expected;
      failures += pass ? 0 : 1;
      // The temporary string built for a failure lives until the end of the full expression, so
      // its c_str() is valid for the printf call.
      std::printf("%s %s%s%s\n", pass ? "ok  " : "FAIL", check.name,
                  pass ? "" : "\n     got:      ", pass ? "" : (got + "\n     expected: " +
                                                               check.expected).c_str());
      std::fflush(stdout);
      run_next();
    });
  }

  // The result of request_exit is ignored; the code passed here is what app.run returns in main.
  void finish(int code) { (void)app->request_exit(code); }
};

}  // namespace

int main() {
  auto created = App::create();
  if (!created) {
    std::printf("FAIL %s\n", created.error().c_str());
    return 1;
  }
  App& app = **created;
  Runner runner;
  runner.app = &app;
  // The scheme, the message handler and the user scripts are set up before run(), and so before
  // the Ready handler creates the window.
  if (!app.register_uri_scheme("ruvotest", serve) || !app.add_message_handler("echo", on_message)) {
    std::printf("FAIL registration\n");
    return 1;
  }
  // The top-only script increments a counter, and the check expects exactly 1, so running twice in
  // the top frame would show up as 2.
  app.add_user_script("window.__top = (window.__top || 0) + 1;", ScriptFrames::TopOnly);
  app.add_user_script("window.__all = 1;", ScriptFrames::All);
  app.add_window_listener([&runner](Window& window, WindowEvent& event) {
    // Only PageChanged events of "main" are counted: 1 is expected after the fragment and
    // pushState changes, and 2 after the "?again" load.
    if (event.kind() == WindowEventKind::PageChanged && window.label() == "main") {
      ++runner.page_changes;
    }
  });
  // Every run event except Ready is ignored; on Ready the window is created and the load poll
  // starts.
  const int code = app.run([&runner](App& running, RunEvent event) {
    if (event != RunEvent::Ready) {
      return;
    }
    WindowOptions options;
    options.label = "main";
    options.title = "check";
    options.url = k_page_url;
    auto window = running.create_window(options);
    if (!window) {
      std::printf("FAIL window: %s\n", window.error().c_str());
      runner.finish(1);
      return;
    }
    runner.window = *window;
    runner.wait_for_load();
  });
  std::fflush(stdout);
  return code;
}
