/*
 * Tests the offline agent at two levels. offline_agent_step is fed hand-built dialogues, and
 * OfflineAgentTurn is driven through tools::run_loop against a temporary workspace and store. To
 * reach the second move, the step tests append the assistant call and the tool result that the
 * loop would add after the first.
 */
#include "model/offline_agent.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/agent_tools.h"
#include "workspace/test_folder.h"

namespace ruvo::server::model {
namespace {

using nlohmann::json;

// Only the role and content are set; every other field stays empty.
Message user(const std::string& text) { return {Role::User, text, {}, {}, "", ""}; }

TEST(OfflineAgent, FirstMoveForEachOrder) {
  struct Row {
    std::string said;
    std::string tool;  // the call after the plan, or "" for a text answer
    json args;
    std::string text;  // start of the text answer
  };
  // The rows cover each verb, a capitalised verb ("Lee"), regex escaping in busca, a reintenta
  // with nothing to retry, text that is not an order, and a crea without content, which falls back
  // to the help text.
  const std::vector<Row> rows = {
      {"crea `notas.md` con `hola`", "write_file", {{"path", "notas.md"}, {"content", "hola"}}, ""},
      {"edita `a.txt`: `viejo` -> `nuevo`",
       "edit_file",
       {{"path", "a.txt"}, {"old", "viejo"}, {"new", "nuevo"}},
       ""},
      {"Lee `src/main.c`", "read_file", {{"path", "src/main.c"}}, ""},
      {"busca `a.b(`", "search", {{"pattern", "a\\.b\\("}}, ""},
      {"ejecuta `npm test`", "run_command", {{"command", "npm test"}}, ""},
      {"reintenta", "", nullptr, "No hay ningún comando anterior que reintentar."},
      {"¿qué tal?", "", nullptr,
       "Soy el agente offline integrado de ruvo: sigo reglas fijas y no "
       "soy un modelo de lenguaje."},
      {"crea `solo-ruta`", "", nullptr, "Soy el agente offline"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    std::vector<Message> dialogue = {user(row.said)};
    auto first = offline_agent_step(dialogue);
    if (row.tool.empty()) {
      EXPECT_FALSE(first.call);
      EXPECT_TRUE(first.text.starts_with(row.text)) << first.text;
      continue;
    }
    ASSERT_TRUE(first.call);
    EXPECT_EQ(first.call->name, "update_plan");
    // One call on record plus its tool result makes the next step the order's own tool.
    Message planned{Role::Assistant, "", {}, {*first.call}, "", ""};
    dialogue.push_back(planned);
    dialogue.push_back({Role::Tool, "Plan actualizado.", {}, {}, first.call->id, "update_plan"});
    auto second = offline_agent_step(dialogue);
    ASSERT_TRUE(second.call);
    EXPECT_EQ(second.call->name, row.tool);
    EXPECT_EQ(json::parse(second.call->arguments), row.args);
  }
}

TEST(OfflineAgent, RetryRerunsTheLastCommandAskedFor) {
  // Two ejecuta requests come before reintenta. The newer one, "touch marca", must be the one
  // chosen.
  std::vector<Message> dialogue = {user("ejecuta `ls`"),
                                   {Role::Assistant, "bloqueado", {}, {}, "", ""},
                                   user("ejecuta `touch marca`"),
                                   {Role::Assistant, "bloqueado", {}, {}, "", ""},
                                   user("reintenta")};
  // The first step after reintenta is the plan. The command comes once one call is on record.
  auto plan = offline_agent_step(dialogue);
  dialogue.push_back({Role::Assistant, "", {}, {*plan.call}, "", ""});
  dialogue.push_back({Role::Tool, "Plan actualizado.", {}, {}, plan.call->id, "update_plan"});
  auto run = offline_agent_step(dialogue);
  ASSERT_TRUE(run.call);
  EXPECT_EQ(json::parse(run.call->arguments)["command"], "touch marca");
}

// The offline agent through the real loop and tools: plan, act, tick, report.
TEST(OfflineAgent, DrivesTheToolLoop) {
  testing::TempFolder tmp;
  tmp.mkdir("ws");
  // The store backs the change log, and both lambdas here return 1.
  auto db = std::move(store::Store::open(tmp / "db").value());
  auto changes = std::move(agent::ChangeLog::open(*db, [] { return std::int64_t(1); }).value());
  agent::Approvals approvals([] { return std::int64_t(1); });
  auto box = tools::agent_tools(
      {workspace::Folder::open(tmp / "ws").value(), changes.get(), &approvals, "ana", {}});
  struct Row {
    std::string said;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {"crea `notas.md` con `hola`",
       {"plan:[x] Entender la petición\n[ ] Crear `notas.md`", "tool_call:write_file",
        "tool_result:Creado notas.md (4 bytes).",
        "plan:[x] Entender la petición\n[x] Crear `notas.md`", "text:Creé `notas.md`."}},
      {"ejecuta `touch marca`",
       {"plan:[x] Entender la petición\n[ ] Ejecutar `touch marca`", "tool_call:run_command",
        "tool_result:MODO_SEGURO: el comando no se ejecutó porque el programa «touch» no está en "
        "la lista de comandos permitidos. Si el usuario lo aprueba una vez, reinténtalo tal cual: "
        "touch marca",
        "plan:[x] Entender la petición\n[x] Ejecutar `touch marca`",
        "text:El modo seguro bloqueó `touch marca`. Si quieres ejecutarlo, pulsa «Permitir una "
        "vez» y dime «reintenta».\n\n```\nMODO_SEGURO: el comando no se ejecutó porque el "
        "programa «touch» no está en la lista de comandos permitidos. Si el usuario lo aprueba "
        "una vez, reinténtalo tal cual: touch marca\n```"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    // A zero pace lets the loop run without sleeping.
    OfflineAgentTurn turn(std::chrono::milliseconds(0));
    ToolTurnRequest req;
    req.messages.push_back(user(row.said));
    std::vector<std::string> events;
    std::string text;
    std::atomic<bool> cancel{false};
    tools::Activity activity;
    // Plan, call, result and error events are recorded in order. Text pieces are joined and added
    // as the last event.
    auto end = tools::run_loop(turn, req, box, cancel, activity, [&](const tools::Event& e) {
      switch (e.type) {
        case tools::Event::Type::Text:
          text += e.text;
          return;
        case tools::Event::Type::Plan:
          events.push_back("plan:" + e.text);
          return;
        case tools::Event::Type::ToolCall:
          events.push_back("tool_call:" + e.name);
          return;
        case tools::Event::Type::ToolResult:
          events.push_back("tool_result:" + e.text);
          return;
        case tools::Event::Type::Error:
          events.push_back("error:" + e.text);
          return;
      }
    });
    // Answered means the loop ended on the agent's text reply.
    EXPECT_EQ(end, tools::LoopEnd::Answered);
    events.push_back("text:" + text);
    EXPECT_EQ(events, row.events);
  }
  // The write reached the workspace, and the blocked command created no file.
  EXPECT_EQ(tmp.read("ws/notas.md"), "hola");
  EXPECT_FALSE(tmp.exists("ws/marca"));
}

}  // namespace
}  // namespace ruvo::server::model
