/*
 * Tests run_loop and the agent tools end to end, using a scripted model and a real temporary
 * workspace. FakeTurn passes each turn's request and index to a script, which checks the dialogue
 * so far and returns the next reply. Harness wires a fresh store, change log, approvals and
 * toolbox over a temp folder and records every event as a "type:name:text" string. The tests cover
 * event and message order, errors returned as results, the step limit, result capping, UTF-8
 * repair, cancellation, search limits and one-time command approval.
 */
#include "tools/loop.h"

#include <gtest/gtest.h>

#include "tools/agent_tools.h"
#include "workspace/test_folder.h"

namespace ruvo::server::tools {
namespace {

using nlohmann::json;

// A model whose turns are scripted: each turn gets the dialogue and says what to do.
class FakeTurn : public model::ToolTurn {
 public:
  using Script = std::function<model::ToolTurnReply(const model::ToolTurnRequest&, int)>;
  explicit FakeTurn(Script s) : m_script(std::move(s)) {}
  Result<model::ToolTurnReply> turn(const model::ToolTurnRequest& request,
                                    const model::TextSink& on_text,
                                    const std::atomic<bool>&) override {
    // m_turns counts the calls made so far, so the script sees 0 on the first turn.
    auto reply = m_script(request, m_turns++);
    // The whole reply text is streamed as one piece, so each turn makes at most one text event,
    // and none when the text is empty.
    on_text(reply.text);
    return reply;
  }
  int turns() const { return m_turns; }

 private:
  Script m_script;
  int m_turns = 0;
};

model::ToolCall call(const std::string& id, const std::string& name, const json& args) {
  // Arguments are serialized to a JSON string, so the loop's parse_arguments runs on them.
  return {id, name, args.dump()};
}

struct Harness {
  testing::TempFolder tmp;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<agent::ChangeLog> changes;
  agent::Approvals approvals{[] { return std::int64_t(1000); }};
  Toolbox box;
  std::vector<std::string> events;  // "type:name:text" per event
  std::atomic<bool> cancel{false};
  Activity activity;
  Harness() {
    tmp.mkdir("ws");
    db = std::move(store::Store::open(tmp / "db").value());
    changes = std::move(agent::ChangeLog::open(*db, [] { return std::int64_t(1); }).value());
    // The account "ana" must match the one the approval test approves under.
    AgentContext ctx{
        workspace::Folder::open(tmp / "ws").value(), changes.get(), &approvals, "ana", {}};
    box = agent_tools(ctx);
  }
  LoopEnd run(FakeTurn& turn, model::ToolTurnRequest& req, const LoopLimits& limits = {}) {
    return run_loop(
        turn, req, box, cancel, activity,
        [&](const Event& e) {
          // Indexed in the order of Event::Type, so a new type needs an entry here.
          static const char* k_names[] = {"text", "plan", "tool_call", "tool_result", "error"};
          std::string line = k_names[static_cast<int>(e.type)];
          if (!e.name.empty()) {
            line += ":" + e.name;
          }
          if (e.type == Event::Type::ToolCall) {
            line += ":" + e.input.dump();
          } else {
            line += ":" + e.text;
          }
          events.push_back(line);
        },
        limits);
  }
};

TEST(ToolLoop, RunsToolsFeedsResultsBackAndEndsOnATurnWithoutCalls) {
  Harness h;
  FakeTurn turn([](const model::ToolTurnRequest& req, int n) -> model::ToolTurnReply {
    if (n == 0) {
      // All seven agent tools were offered on the first turn.
      EXPECT_EQ(req.tools.size(), 7u);
      return {"Voy.",
              {call("c1", "update_plan", {{"steps", {"[ ] escribir", "[ ] leer"}}}),
               call("c2", "write_file", {{"path", "notas.md"}, {"content", "hola\n"}}),
               call("c3", "run_command", {{"command", "cat notas.md"}})}};
    }
    // The results came back as tool messages answering each call.
    const auto& last = req.messages.back();
    EXPECT_EQ(last.role, model::Role::Tool);
    EXPECT_EQ(last.call_id, "c3");
    // The last Tool message answers c3 with the command's output followed by the exit code line.
    EXPECT_EQ(last.content, "hola\n[código de salida: 0]");
    return {"Hecho.", {}};
  });
  model::ToolTurnRequest req;
  req.messages.push_back({model::Role::User, "crea notas", {}, {}, "", ""});
  EXPECT_EQ(h.run(turn, req), LoopEnd::Answered);
  // update_plan shows up only as a plan event, with no call or result rows. Each other call gets a
  // call row and then its result row.
  EXPECT_EQ(h.events, (std::vector<std::string>{
                          "text:Voy.",
                          "plan:[ ] escribir\n[ ] leer",
                          "tool_call:write_file:{\"content\":\"hola\\n\",\"path\":\"notas.md\"}",
                          "tool_result:write_file:Creado notas.md (5 bytes).",
                          "tool_call:run_command:{\"command\":\"cat notas.md\"}",
                          "tool_result:run_command:hola\n[código de salida: 0]",
                          "text:Hecho.",
                      }));
  EXPECT_EQ(h.tmp.read("ws/notas.md"), "hola\n");
  // The count is the user message, the first assistant turn, three tool results and the final
  // assistant turn.
  EXPECT_EQ(req.messages.size(), 1u + 1 + 3 + 1);
}

TEST(ToolLoop, AFailingToolIsAResultForTheModel) {
  Harness h;
  h.tmp.write("ws/a.txt", "x x\n");
  struct Row {
    model::ToolCall call;
    std::string result;  // what the model reads back
  };
  // Each call fails in a different way, and the expected text is exactly what the model reads
  // back, with "Error: " added by the loop.
  const std::vector<Row> rows = {
      {{"1", "no_such_tool", "{}"}, "Error: no existe la herramienta no_such_tool."},
      {{"2", "read_file", "{\"path\": \"a.t"},
       "Error: los argumentos de read_file no son JSON válido."},
      {call("3", "read_file", {{"path", "../etc/passwd"}}),
       "Error: La ruta no puede contener «..»: ../etc/passwd"},
      {call("4", "edit_file", {{"path", "a.txt"}, {"old", "x"}, {"new", "y"}}),
       "Error: «old» aparece 2 veces en a.txt; debe aparecer exactamente una vez."},
      {call("5", "edit_file", {{"path", "a.txt"}, {"old", "z"}, {"new", "y"}}),
       "Error: «old» aparece 0 veces en a.txt; debe aparecer exactamente una vez."},
      {call("6", "write_file", {{"path", "a.txt"}}), "Error: falta el campo «content»."},
      {call("7", "search", {{"pattern", "("}}), "Error: la expresión no es válida: missing ): ("},
      {call("8", "write_file", {{"path", ".git/hooks/pre-commit"}, {"content", "x"}}),
       "Error: No se escribe dentro de .git/: .git/hooks/pre-commit"},
  };
  std::vector<model::ToolCall> calls;
  for (const auto& r : rows) {
    calls.push_back(r.call);
  }
  FakeTurn turn([&](const model::ToolTurnRequest& req, int n) -> model::ToolTurnReply {
    if (n == 0) {
      return {"", calls};
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      // The last rows.size() messages are the tool results, in the same order as the calls.
      const auto& m = req.messages[req.messages.size() - rows.size() + i];
      EXPECT_EQ(m.content, rows[i].result) << rows[i].call.name;
    }
    return {"ok", {}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::Answered);
  // Neither the failed edits nor the failed write changed the file.
  EXPECT_EQ(h.tmp.read("ws/a.txt"), "x x\n");
}

TEST(ToolLoop, StopsAfterTheStepLimitWithAnError) {
  Harness h;
  FakeTurn turn([](const model::ToolTurnRequest&, int) -> model::ToolTurnReply {
    return {"", {call("c", "list_files", json::object())}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::StepLimit);
  // 25 is the default LoopLimits::max_steps. Every turn asks for a tool, so only the limit ends
  // the run.
  EXPECT_EQ(turn.turns(), 25);
  EXPECT_EQ(h.events.back(), "error:El agente se detuvo tras 25 pasos sin terminar la tarea.");
}

TEST(ToolLoop, LongResultsAreCutWithANote) {
  Harness h;
  // 40000 ASCII bytes plus a two-byte sequence make 40002 bytes, over the default 32768 cap, and
  // byte 32768 is plain ASCII so nothing is moved back.
  h.tmp.write("ws/big.txt", std::string(40000, 'a') + "\xc3\xb1");
  FakeTurn turn([](const model::ToolTurnRequest& req, int n) -> model::ToolTurnReply {
    if (n == 0) {
      return {"", {call("c", "read_file", {{"path", "big.txt"}})}};
    }
    const std::string& r = req.messages.back().content;
    EXPECT_EQ(r,
              std::string(32768, 'a') + "\n[resultado cortado: se muestran 32768 de 40002 bytes]");
    return {"", {}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::Answered);
  // Cap 2 lands on the continuation byte, so the cut moves back to 1.
  EXPECT_EQ(cap_result("a\xc3\xb1", 2), "a\n[resultado cortado: se muestran 1 de 3 bytes]");
}

TEST(ToolLoop, ResultsAreAlwaysText) {
  Harness h;
  // One valid character, two invalid bytes and a cut-off sequence at the end. The loop turns each
  // of those four bad bytes into its own U+FFFD.
  h.tmp.write("ws/mixed.txt", "caf\xc3\xa9 \xff\xfe ok \xe2\x82");
  FakeTurn turn([](const model::ToolTurnRequest& req, int n) -> model::ToolTurnReply {
    if (n == 0) {
      return {"", {call("c", "search", {{"pattern", "ok"}})}};
    }
    EXPECT_EQ(req.messages.back().content,
              "mixed.txt:1: caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd ok \xef\xbf\xbd\xef\xbf\xbd\n");
    // What the page receives can always be written as JSON.
    EXPECT_NO_THROW(json(req.messages.back().content).dump());
    return {"", {}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::Answered);
}

TEST(ToolLoop, CancelStopsBeforeTheNextTool) {
  Harness h;
  FakeTurn turn([&](const model::ToolTurnRequest&, int) -> model::ToolTurnReply {
    // Setting cancel during the turn makes the loop stop at its check after the turn, before any
    // call runs, so no file is written.
    h.cancel = true;
    return {"", {call("c", "write_file", {{"path", "x"}, {"content", "y"}})}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::Cancelled);
  EXPECT_FALSE(h.tmp.exists("ws/x"));
}

TEST(AgentTools, SearchSkipsBinariesAndGitAndIsCapped) {
  Harness h;
  h.tmp.write("ws/src/a.c", "int main;\nmain();\n");
  h.tmp.write("ws/bin.o", std::string("main\0", 5));
  // .git/HEAD and bin.o both contain "main" but must not show up in the first search's result.
  h.tmp.write("ws/.git/HEAD", "main\n");
  std::string many;
  for (int i = 0; i < 150; ++i) {
    many += "needle\n";
  }
  // 150 matching lines, more than the k_search_cap of 100.
  h.tmp.write("ws/many.txt", many);
  FakeTurn turn([](const model::ToolTurnRequest& req, int n) -> model::ToolTurnReply {
    if (n == 0) {
      // The pattern ma[i]n only matches if it is treated as a regex and not as literal text.
      return {"",
              {call("1", "search", {{"pattern", "ma[i]n"}}),
               call("2", "search", {{"pattern", "needle"}, {"path", "."}}),
               call("3", "search", {{"pattern", "nothing here"}})}};
    }
    auto& m = req.messages;
    EXPECT_EQ(m[m.size() - 3].content, "src/a.c:1: int main;\nsrc/a.c:2: main();\n");
    EXPECT_TRUE(m[m.size() - 2].content.ends_with(
        "many.txt:100: needle\n[búsqueda cortada tras 100 coincidencias]"));
    EXPECT_EQ(m[m.size() - 1].content, "Sin coincidencias.");
    return {"", {}};
  });
  model::ToolTurnRequest req;
  EXPECT_EQ(h.run(turn, req), LoopEnd::Answered);
}

TEST(AgentTools, BlockedCommandRunsOnceAfterApproval) {
  Harness h;
  const std::string cmd = "touch marca && echo listo";
  model::ToolTurnRequest req;
  auto results = [&] {
    std::vector<std::string> r;
    for (const auto& m : req.messages) {
      if (m.role == model::Role::Tool) {
        r.push_back(m.content.substr(0, 12));
      }
    }
    return r;
  };
  FakeTurn first([&](const model::ToolTurnRequest&, int n) -> model::ToolTurnReply {
    if (n == 0) {
      return {"", {call("c", "run_command", {{"command", cmd}})}};
    }
    if (n == 1) {
      // Approving between turns makes call c run once through the shell, while d, the same
      // command, is blocked again because the approval was used up.
      h.approvals.approve("ana", (h.tmp / "ws").string(), cmd);
      return {"",
              {call("c", "run_command", {{"command", cmd}}),
               call("d", "run_command", {{"command", cmd}})}};
    }
    return {"", {}};
  });
  EXPECT_EQ(h.run(first, req), LoopEnd::Answered);
  // Only the first 12 bytes of each Tool result are kept: blocked, then ran, then blocked again.
  EXPECT_EQ(results(), (std::vector<std::string>{"MODO_SEGURO:", "listo\n[códi", "MODO_SEGURO:"}));
  EXPECT_TRUE(h.tmp.exists("ws/marca"));
}

}  // namespace
}  // namespace ruvo::server::tools
