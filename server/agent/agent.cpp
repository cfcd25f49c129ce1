/*
 * Serves the agent's HTTP routes: a POST that starts a code-agent run and streams its events,
 * listing, diffing and reverting the agent's recorded changes in the current workspace, and
 * approving blocked terminal commands. A run checks the body, resolves the folder and the model,
 * and takes the folder's slot, so only one run per folder is active. It then hands a shared
 * RunState to the event stream. There the connection thread starts a worker that runs the tool
 * loop and queues events under the state's mutex. Only the connection thread drains that queue to
 * the client, sends heartbeats and sets the cancel flag when the client leaves. family() also
 * wires account deletion to the removal of that account's change rows.
 */
#include "agent/agent.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "agent/runtime.h"
#include "agent/wire.h"
#include "core/log.h"
#include "http/response.h"
#include "http/stream.h"
#include "model/registry.h"
#include "tools/agent_tools.h"
#include "workspace/wire.h"

namespace ruvo::server::agent {
namespace {

using nlohmann::json;

// Passed as max_body of /agent/run only; the other routes use the guarded options.
constexpr size_t k_run_body_limit = 48 * 1024 * 1024;  // images travel as data URLs
constexpr size_t k_max_messages = 2000;
// The error text in read_run spells out "16", so changing this limit means changing that sentence
// too.
constexpr size_t k_max_images = 16;
constexpr size_t k_max_command = 64 * 1024;
// How often the connection thread looks at the queue and the socket: a client that left is
// noticed well within a second.
constexpr auto k_poll = std::chrono::milliseconds(100);

// What the agent's thread and the connection thread share during one run.
struct RunState {
  // Held for the whole run and reset explicitly in write_run before "done"; an optional makes that
  // early release possible.
  std::optional<RunSlots::Slot> slot;
  // Not owned: it points at the provider the registry returned.
  model::ToolTurn* turn = nullptr;
  model::ToolTurnRequest request;
  tools::Toolbox tools;
  std::string workspace_name;
  std::chrono::seconds heartbeat{3};

  // Set only by the connection thread when the client leaves; run_loop reads it.
  std::atomic<bool> cancel{false};
  tools::Activity activity;
  std::mutex mu;
  std::condition_variable cv;
  // queue and finished are guarded by mu, and cv is notified after each push and after finish.
  std::deque<json> queue;
  bool finished = false;

  // The lock is released before notify_one, so the woken connection thread does not block on mu
  // right away.
  void push(json event) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(event));
    }
    cv.notify_one();
  }
};

// Runs the loop on the agent's own thread; only the connection thread writes to the client.
void run_agent(RunState& st) {
  // Every event is turned into JSON and queued; the loop itself never touches the socket.
  tools::EventSink emit = [&st](const tools::Event& e) { st.push(event_json(e)); };
  // Exceptions become an Error event, so the client sees a failure before "done" instead of a
  // silent end.
  try {
    tools::run_loop(*st.turn, st.request, st.tools, st.cancel, st.activity, emit);
  } catch (const std::exception& e) {
    log_line(std::string("agent run failed: ") + e.what());
    emit({tools::Event::Type::Error, http::k_stream_failure, "", nullptr});
  } catch (...) {
    log_line("agent run failed with an unknown exception");
    emit({tools::Event::Type::Error, http::k_stream_failure, "", nullptr});
  }
  {
    std::lock_guard lock(st.mu);
    st.finished = true;
  }
  st.cv.notify_one();
}

void write_run(http::EventStream& events, const std::shared_ptr<RunState>& st) {
  st->activity.set("inicio", "preparando");
  auto last_event = std::chrono::steady_clock::now();
  // This first send happens before the worker starts. If it fails the loop never runs, cancel is
  // set right away and the worker is still joined.
  bool open = events.send(json{{"type", "progress"},
                               {"phase", "workspace"},
                               {"message", "Trabajando en «" + st->workspace_name + "»."}});
  std::thread worker([st] { run_agent(*st); });
  while (open) {
    std::deque<json> batch;
    bool finished = false;
    {
      std::unique_lock lock(st->mu);
      // Waits up to k_poll and wakes early on an event or on finish. The swap takes the whole
      // queue under the lock, so the sends below run without holding mu and a slow client never
      // blocks the worker.
      st->cv.wait_for(lock, k_poll, [&] { return !st->queue.empty() || st->finished; });
      batch.swap(st->queue);
      // Read in the same locked section as the swap, so when it is true the batch holds every
      // remaining event, and they are sent before the break.
      finished = st->finished;
    }
    for (const auto& event : batch) {
      if (!events.send(event)) {
        open = false;
        break;
      }
      last_event = std::chrono::steady_clock::now();
    }
    if (!open || finished) {
      break;
    }
    // Checked on every poll, so a client that left is noticed within about 100 ms of an idle wait.
    if (!events.alive()) {
      open = false;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    // last_event is renewed by every event sent, so heartbeats go out only in quiet stretches; the
    // interval comes from rt.settings.heartbeat, 3 s by default.
    if (auto beat = heartbeat_due(st->activity.now(), last_event, now, st->heartbeat)) {
      open = events.send(heartbeat_json(*beat));
      last_event = now;
    }
  }
  if (!open) {
    // The client left: the model request is aborted and a running command's group killed.
    st->cancel = true;
  }
  // Joined before the slot is released and the leftovers are read, so the worker can push nothing
  // after this point.
  worker.join();
  // Free the folder before "done": a client that starts its next run on reading it must not
  // be refused because this reply object is still being torn down.
  st->slot.reset();
  if (open) {
    // Anything queued after the last look, then the end, in every case.
    std::deque<json> rest;
    {
      std::lock_guard lock(st->mu);
      rest.swap(st->queue);
    }
    for (const auto& event : rest) {
      // Send results are ignored here; done_json always comes last while the stream is open.
      events.send(event);
    }
    events.send(done_json());
  }
}

// The messages and images of a run; a problem is the 400's sentence.
std::optional<std::string> read_run(const json& body, std::vector<DialogueLine>& dialogue,
                                    std::vector<std::string>& images, std::string& model) {
  // Returns the first problem found. On a problem, dialogue and images may hold a partial prefix,
  // which the caller discards.
  auto m = body.find("messages");
  if (m == body.end() || !m->is_array()) {
    return "«messages» must be a list of messages.";
  }
  // The count is checked before the loop, so an oversized list is rejected without copying any
  // message.
  if (m->size() > k_max_messages) {
    return "Too many messages in one run.";
  }
  for (const auto& line : *m) {
    if (!line.is_object() || !line.contains("role") || !line["role"].is_string() ||
        !line.contains("content") || !line["content"].is_string()) {
      return "Each message needs a «role» and a «content» text.";
    }
    dialogue.push_back({line["role"].get<std::string>(), line["content"].get<std::string>()});
  }
  // An absent or null «images» means no images; the same rule holds for «model», which then stays
  // empty.
  if (auto i = body.find("images"); i != body.end() && !i->is_null()) {
    if (!i->is_array() || i->size() > k_max_images) {
      return "«images» must be a list of at most 16 image data URLs.";
    }
    for (const auto& url : *i) {
      // rfind with position 0 can only match at the start, so this is a case-sensitive prefix
      // test: "data:image/png;base64,…" passes, while "DATA:image/png" fails.
      if (!url.is_string() || url.get_ref<const std::string&>().rfind("data:image/", 0) != 0) {
        return "Each image must be a data URL of an image.";
      }
      images.push_back(url.get<std::string>());
    }
  }
  if (auto md = body.find("model"); md != body.end() && !md->is_null()) {
    if (!md->is_string()) {
      return "«model» must be a model identifier.";
    }
    model = md->get<std::string>();
  }
  return std::nullopt;
}

void send_change_error(httplib::Response& res, const ChangeError& e) {
  // NotFound gives 404, Conflict gives 409, and every other kind gives 500.
  int status = e.kind == ChangeErrorKind::NotFound   ? 404
               : e.kind == ChangeErrorKind::Conflict ? 409
                                                     : 500;
  http::send_error(res, status, e.message);
}

void register_routes(http::Router& r, Services& s) {
  Runtime& rt = runtime_of(s);
  // Used by every route except /agent/run, which spells out the same auth along with its larger
  // body limit.
  const http::RouteOptions guarded{.auth = http::Auth::LocalUser};

  r.post("/agent/run",
         [&rt, &s](http::Context& ctx) {
           auto body = http::json_body(ctx);
           if (!body) {
             return;
           }
           std::vector<DialogueLine> dialogue;
           std::vector<std::string> images;
           std::string wanted;
           // The optional holds a sentence only when there is a problem, so entering this branch
           // means a 400.
           if (auto problem = read_run(*body, dialogue, images, wanted)) {
             return http::send_error(ctx.res, 400, *problem);
           }
           auto folder = rt.workspace->current();
           if (!folder) {
             return http::send_error(ctx.res, workspace::status_of(folder.error().kind),
                                     folder.error().message);
           }
           std::string chosen;
           // chosen receives the identifier that agent_request is built with.
           auto provider = model::registry_of(s).choose(wanted, chosen);
           if (!provider) {
             return http::send_error(ctx.res, 400, provider.error());
           }
           // Keyed by the folder's path string, the same key the approvals below use; while
           // another run holds it, this request gets a 409.
           auto slot = rt.slots.try_begin(folder.value()->path().string());
           if (!slot) {
             return http::send_error(ctx.res, 409,
                                     "El agente ya está trabajando en esta carpeta. Espera a que "
                                     "termine o detenlo.");
           }
           auto st = std::make_shared<RunState>();
           st->slot.emplace(std::move(*slot));
           // A connected workspace shows its view name; otherwise the folder's last path component
           // is used, so /home/u/proyecto shows as "proyecto".
           st->workspace_name = rt.workspace->view().connected
                                    ? rt.workspace->view().name
                                    : folder.value()->path().filename().string();
           st->turn = provider.value();
           const TerminalSettings terminal = rt.terminal_settings();
           st->request =
               agent_request(dialogue, images, chosen, st->workspace_name, terminal.isolation);
           st->heartbeat = rt.settings.heartbeat;
           st->tools = tools::agent_tools(
               tools::AgentContext{folder.value(), rt.changes.get(), rt.approvals.get(),
                                   account_key(ctx.user_id), terminal});
           // The stream lambda's copy of st keeps the state alive while write_run runs; the worker
           // thread holds another copy.
           http::stream_events(ctx, [st](http::EventStream& events) { write_run(events, st); });
         },
         {.auth = http::Auth::LocalUser, .max_body = k_run_body_limit});

  r.get(
      "/workspace/changes",
      [&rt](http::Context& ctx) {
        auto folder = rt.workspace->current();
        if (!folder) {
          return http::send_error(ctx.res, workspace::status_of(folder.error().kind),
                                  folder.error().message);
        }
        // Rows are scoped by account_key, so each account sees only its own changes in this
        // folder.
        auto rows = rt.changes->list(account_key(ctx.user_id), *folder.value());
        if (!rows) {
          log_line("agent changes not listed: " + rows.error());
          return http::send_error(ctx.res, 500, "The agent's changes could not be read.");
        }
        http::send_json(ctx.res, changes_json(rows.value()));
      },
      guarded);

  r.get(
      "/workspace/changes/{id}/diff",
      [&rt](http::Context& ctx) {
        auto folder = rt.workspace->current();
        if (!folder) {
          return http::send_error(ctx.res, workspace::status_of(folder.error().kind),
                                  folder.error().message);
        }
        auto d = rt.changes->diff(account_key(ctx.user_id), *folder.value(), ctx.param("id"));
        // The reply is either a ChangeError, mapped to a status, or a ChangeDiff.
        if (auto* e = std::get_if<ChangeError>(&d)) {
          return send_change_error(ctx.res, *e);
        }
        http::send_json(ctx.res, diff_json(std::get<ChangeDiff>(d)));
      },
      guarded);

  r.post(
      "/workspace/changes/{id}/revert",
      [&rt](http::Context& ctx) {
        auto folder = rt.workspace->current();
        if (!folder) {
          return http::send_error(ctx.res, workspace::status_of(folder.error().kind),
                                  folder.error().message);
        }
        auto done = rt.changes->revert(account_key(ctx.user_id), *folder.value(), ctx.param("id"));
        if (auto* e = std::get_if<ChangeError>(&done)) {
          return send_change_error(ctx.res, *e);
        }
        http::send_json(ctx.res, reverted_json(std::get<Reverted>(done)));
      },
      guarded);

  r.post(
      "/terminal/approve",
      [&rt](http::Context& ctx) {
        auto body = http::json_body(ctx);
        if (!body) {
          return;
        }
        http::FieldReader f(*body);
        // The command text is capped at k_max_command (64 KiB); when fail_if_invalid is true, the
        // handler returns without sending anything itself.
        std::string command = f.text("command", k_max_command);
        if (f.fail_if_invalid(ctx.res)) {
          return;
        }
        auto folder = rt.workspace->current();
        if (!folder) {
          return http::send_error(ctx.res, workspace::status_of(folder.error().kind),
                                  folder.error().message);
        }
        // The workspace key is folder.value()->path().string(), as Approvals::approve requires.
        rt.approvals->approve(account_key(ctx.user_id), folder.value()->path().string(), command);
        http::send_json(ctx.res, {{"approved", true}, {"command", command}});
      },
      guarded);
}

Status delete_account(store::Db& db, std::int64_t user_id) {
  // Removes every agent_changes row of the account; a database error is passed on as the Status's
  // error.
  auto gone = db.exec("DELETE FROM agent_changes WHERE account = ?", {account_key(user_id)});
  return gone ? Status(Ok{}) : Status(Error{gone.error()});
}

}  // namespace

Family family() { return Family{"agent", {}, register_routes, nullptr, delete_account}; }

}  // namespace ruvo::server::agent
