// Measures, inside one real web view, the round trip of invoke('plugin:app|version') and the
// time for 10,000 overlapping invokes, against the same messages sent through a bare handler
// that answers at once without routing. Prints the figures as JSON on standard output.

#include <glib.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "install.hpp"
#include "platform/app.hpp"

namespace {

const char* const k_page =
    "<!doctype html><html><head><title>bench</title></head><body>bench</body></html>";

// Both paths send the same message text; only the bridge's routing and the page library
// differ.
const char* const k_bench = R"JS(
const bare = window.webkit.messageHandlers.bare;
const message = JSON.stringify({key: 'x'.repeat(32), cmd: 'plugin:app|version', payload: {}, options: null});
const bareCall = () => bare.postMessage(message).then((a) => a.value);
const bridgeCall = () => window.__HOST_INTERNALS__.invoke('plugin:app|version');
const median = (xs) => { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
// The page clock is coarse, so each sample is the mean of a batch of sequential calls; the
// figure is the median sample.
async function sequential(call, n) {
  const batch = 50, samples = [];
  for (let b = 0; b < n / batch; b++) {
    const t = performance.now();
    for (let i = 0; i < batch; i++) await call();
    samples.push((performance.now() - t) / batch);
  }
  return median(samples);
}
async function overlapping(call, n) {
  const t = performance.now();
  const all = [];
  for (let i = 0; i < n; i++) all.push(call());
  const results = await Promise.all(all);
  if (results.some((r) => r !== '0.5.41')) throw new Error('wrong answer');
  return performance.now() - t;
}
await sequential(bareCall, 200);
await sequential(bridgeCall, 200);
const out = {bare_median_ms: [], bridge_median_ms: [], bare_10k_ms: [], bridge_10k_ms: []};
for (let round = 0; round < 3; round++) {
  out.bare_median_ms.push(await sequential(bareCall, 1000));
  out.bridge_median_ms.push(await sequential(bridgeCall, 1000));
  out.bare_10k_ms.push(await overlapping(bareCall, 10000));
  out.bridge_10k_ms.push(await overlapping(bridgeCall, 10000));
}
for (const k of Object.keys(out)) out[k] = median(out[k]);
return out;
)JS";

}  // namespace

int main() {
  // Creation can fail; the error is a plain string printed as it is.
  auto created = ruvo::platform::App::create();
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().c_str());
    return 1;
  }
  auto& app = **created;
  // The path is never looked at: each request gets status 200, a text/html type and k_page.
  auto scheme = app.register_uri_scheme("app", [](const ruvo::platform::SchemeRequest&) {
    return ruvo::platform::SchemeResponse{200, {{"Content-Type", "text/html"}}, k_page};
  });
  ruvo::bridge::InstallSettings settings;
  // The version string here must equal the one the bare handler sends and the one the script's
  // overlapping() checks, or the script throws 'wrong answer' and the bench fails.
  settings.app = {"ruvo", "0.5.41", "app.ruvo.bench", {}};
  auto router = ruvo::bridge::install(app, settings);
  // The bare handler resolves each message at once with a fixed JSON object whose value field the
  // script reads, so it does no routing at all.
  auto bare = app.add_message_handler(
      "bare", [](const ruvo::platform::PageMessage&,
                 std::shared_ptr<ruvo::platform::MessageReply> reply) {
        reply->resolve_json(R"({"value":"0.5.41"})");
      });
  // All three set-up results are checked together, after every step has been attempted.
  if (!scheme || !router || !bare) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  // Stays 1 unless the script's result arrives; it is read after run returns.
  int status = 1;
  // Only the Ready event matters; the window is created there, inside the running loop.
  int code = app.run([&](ruvo::platform::App& a, ruvo::platform::RunEvent event) {
    if (event != ruvo::platform::RunEvent::Ready) {
      return;
    }
    ruvo::platform::WindowOptions options;
    options.label = "main";
    options.title = "bench";
    options.url = "app://localhost/";
    auto window = a.create_window(options);
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().c_str());
      (void)a.request_exit(1);
      return;
    }
    // Poll until the page has its bridge, then run the measurement once.
    auto* w = *window;
    // The poller lives in a shared_ptr that its own lambda captures, so the function outlives this
    // callback; the timeout gets only the raw pointer start.get(), which stays valid through that
    // captured copy.
    auto start = std::make_shared<std::function<void()>>();
    *start = [&a, w, start, &status] {
      // Evaluates to "true" only once the document has loaded and the bridge has put
      // __HOST_INTERNALS__ on window; a failed evaluation also counts as not ready.
      w->eval_js("document.readyState === 'complete' && !!window.__HOST_INTERNALS__",
                 [&a, w, start, &status](ruvo::platform::Result<std::string> ready) {
                   if (!ready || ready.value() != "true") {
                     // The lambda captures nothing, so it converts to a plain function pointer;
                     // returning G_SOURCE_REMOVE makes each timeout fire once, and a new one is
                     // added on the next miss, giving a 50 ms poll.
                     g_timeout_add(50, [](gpointer p) {
                       (*static_cast<std::function<void()>*>(p))();
                       return G_SOURCE_REMOVE;
                     }, start.get());
                     return;
                   }
                   // The script ends in return out, and that value arrives here as r; a thrown
                   // error, such as 'wrong answer', arrives as the error side instead.
                   w->call_async_js(k_bench, [&a, &status](ruvo::platform::Result<std::string> r) {
                     if (r) {
                       std::printf("%s\n", r.value().c_str());
                       status = 0;
                     } else {
                       std::fprintf(stderr, "bench failed: %s\n", r.error().c_str());
                     }
                     (void)a.request_exit(status);
                   });
                 });
    };
    (*start)();
  });
  // A nonzero code from run wins; otherwise status tells whether the figures were printed.
  return code == 0 ? status : code;
}
