// libFuzzer target for the router: random identifiers, argument objects, keys, windows and
// page addresses. Nothing may crash, every answered request is answered once, and no command
// reaches the platform unless the request was admitted (app key, app content, window main).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "command_table.hpp"
#include "router.hpp"
#include "test_host.hpp"

using namespace ruvo::bridge;

namespace {

// A fixed configuration with three different keys, so key_choice below picks the app key, the
// remote key or a random string.
RouterConfig make_config() {
  RouterConfig c;
  c.app_key = "0123456789abcdef0123456789abcdef";
  c.remote_key = "fedcba9876543210fedcba9876543210";
  c.app_origin = "app://localhost";
  c.scheme_names = {"app"};
  c.app = {"ruvo", "0.5.41", "app.ruvo.desktop", "test"};
  return c;
}

// Two addresses are exactly the app origin. The others only resemble it by host, user part or
// port, or use another scheme or nothing at all. classify_origin below decides which of them
// count.
const char* const k_uris[] = {
    "app://localhost/index.html", "app://localhost",        "app://app.localhost/x",
    "app://localhost@evil/",      "app://localhost:1/",     "http://127.0.0.1:9/",
    "https://ruvo.app/",          "about:blank",            "",
};
// Argument names that the built-in commands read. Picking from them gets random payloads past the
// missing-key checks more often than random names would.
const char* const k_keys[] = {"name", "path", "rid", "message", "options", "buttons", "kind",
                              "title", "label", "onEvent", "with", "paths", "ext", "event"};

// Beyond depth 2 the choice is limited to scalars and strings, so containers nest at most three
// levels. Half of the strings take the "__CHANNEL__:" plus number form that channel arguments are
// read from.
Json random_json(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth > 2 ? 4 : 6)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<int64_t>();
    case 3:
      return in.ConsumeFloatingPoint<double>();
    case 4: {
      if (in.ConsumeBool()) {
        return "__CHANNEL__:" + std::to_string(in.ConsumeIntegral<uint32_t>());
      }
      return in.ConsumeRandomLengthString(64);
    }
    case 5: {
      Json a = Json::array();
      for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        a.push_back(random_json(in, depth + 1));
      }
      return a;
    }
    default: {
      Json o = Json::object();
      for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) {
        std::string key = in.ConsumeBool() ? in.PickValueInArray(k_keys)
                                           : in.ConsumeRandomLengthString(12);
        o[key] = random_json(in, depth + 1);
      }
      return o;
    }
  }
}

}  // namespace

// Each input starts with a fresh host and router. Rounds within one input share their state, so a
// later request can meet listeners or resources left by an earlier one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ruvo::bridge::testing::FakeHost host;
  Router router(make_config(), host);
  bind_builtin_commands(router);
  // Stand-ins for the commands bound by other modules.
  router.bind("plugin:updater|download", [](Call& c) {
    auto channel = c.channel(c.args.required<ChannelRef>("onEvent"));
    channel->send({{"event", "Finished"}});
    channel->close();
    c.reply.resolve(nullptr);
  });

  for (int round = 0; round < 4 && in.remaining_bytes() > 0; ++round) {
    std::string uri = in.ConsumeBool() ? in.PickValueInArray(k_uris)
                                       : in.ConsumeRandomLengthString(40);
    std::string window = in.ConsumeBool() ? "main" : in.ConsumeRandomLengthString(8);
    int key_choice = in.ConsumeIntegralInRange(0, 2);
    std::string key = key_choice == 0   ? router.config().app_key
                      : key_choice == 1 ? router.config().remote_key
                                        : in.ConsumeRandomLengthString(40);
    std::string body;
    std::string cmd;
    // One body in ten is raw random text, which exercises the unreadable-message path. The rest
    // are JSON objects with a key and a command.
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
      body = in.ConsumeRandomLengthString(200);
    } else {
      auto table = command_table();
      cmd = in.ConsumeBool()
                ? std::string(table[in.ConsumeIntegralInRange<size_t>(0, table.size() - 1)]
                                  .identifier)
                : in.ConsumeRandomLengthString(40);
      Json request{{"key", key}, {"cmd", cmd}};
      if (in.ConsumeBool()) {
        request["payload"] = random_json(in, 0);
      }
      // The replace handler turns invalid UTF-8 from random strings into replacement characters,
      // so dumping does not throw.
      body = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    // Every visible platform side effect of the fake is summed. Maximizing changes only
    // host.state, so that flag is compared separately.
    size_t effects_before = host.opened.size() + host.open_calls.size() +
                            host.message_calls.size() + host.save_calls.size() +
                            host.scripts.size();
    bool maximized_before = host.state.maximized;
    int answers = 0;
    std::string last_error;
    auto disposition = router.handle({window, window, uri, body}, [&](Outcome o) {
      ++answers;
      last_error = o.error;
    });
    size_t effects_after = host.opened.size() + host.open_calls.size() +
                           host.message_calls.size() + host.save_calls.size() +
                           host.scripts.size();

    // Admission is worked out again, independently of the router. Parsing with exceptions off
    // gives a discarded value on bad text, which fails is_object. The window label also serves as
    // the web view label.
    Json parsed = Json::parse(body, nullptr, false);
    bool admitted_key = parsed.is_object() && parsed.contains("key") &&
                        parsed["key"] == router.config().app_key;
    std::vector<std::string_view> schemes{"app"};
    bool app_page = classify_origin(uri, "app://localhost", schemes).kind ==
                    OriginKind::AppContent;
    bool admitted = admitted_key && app_page && window == "main";

    if (disposition == Disposition::Dropped && answers != 0) {
      std::abort();  // a dropped request must get no answer
    }
    if (answers > 1) {
      std::abort();
    }
    if (!admitted && (effects_after != effects_before || host.state.maximized != maximized_before)) {
      std::abort();  // something ran without being admitted
    }
    // A request that is not admitted may be answered only with the ACL refusal or with the
    // not-found message.
    if (!admitted && answers == 1 && !last_error.ends_with(" not allowed by ACL") &&
        !last_error.ends_with(" not found")) {
      std::abort();
    }
    // Finish what the commands left open, as the user would.
    if (host.pending_open) {
      // Each pending continuation is moved out and cleared before it is called. The next round
      // then starts with nothing pending, and no continuation runs twice.
      auto done = std::move(host.pending_open);
      host.pending_open = nullptr;
      done(in.ConsumeBool() ? std::nullopt
                            : std::optional<std::vector<std::string>>({"/tmp/a", "/tmp/b"}));
    }
    if (host.pending_message) {
      auto done = std::move(host.pending_message);
      host.pending_message = nullptr;
      done("Ok");
    }
    if (host.pending_save) {
      auto done = std::move(host.pending_save);
      host.pending_save = nullptr;
      done(in.ConsumeBool() ? std::nullopt : std::optional<std::string>("/tmp/a.txt"));
    }
  }
  return 0;
}
