/*
 * Defines the seven tools given to the agent loop: list, read, write and edit project files, regex
 * search, run commands and publish a plan. Each tool keeps its own copy of the AgentContext and
 * reads its string arguments through field, which turns a missing or wrongly typed field into a
 * Spanish sentence that the model reads back. File access goes through workspace functions on the
 * context's folder, and writes go through the change log's write together with the account.
 * agent_tools builds a fresh Toolbox in a fixed order, and that is also the order in which the
 * loop offers their specs to the model.
 */
#include "tools/agent_tools.h"

#include <re2/re2.h>
#include <unistd.h>

namespace ruvo::server::tools {
namespace {

using nlohmann::json;

// Every field listed becomes a string property. For example, schema({{"path", "..."}}, {}) gives
// one optional property and an empty required array.
json schema(std::initializer_list<std::pair<const char*, const char*>> fields,
            std::initializer_list<const char*> required) {
  json props = json::object();
  for (const auto& [name, description] : fields) {
    props[name] = {{"type", "string"}, {"description", description}};
  }
  return {{"type", "object"}, {"properties", props}, {"required", json(required)}};
}

// A string field, or an error sentence naming it.
Result<std::string> field(const json& input, const char* name, bool required = true) {
  auto it = input.find(name);
  // A JSON null counts as absent, so an optional field sent as null gives an empty string instead
  // of a type error.
  if (it == input.end() || it->is_null()) {
    if (!required) {
      return std::string();
    }
    return Error{std::string("falta el campo «") + name + "»."};
  }
  if (!it->is_string()) {
    return Error{std::string("el campo «") + name + "» debe ser texto."};
  }
  return it->get<std::string>();
}

// Passes the workspace's message through unchanged, so path errors reach the model in the
// workspace's own wording.
Error fs_error(const workspace::FsError& e) { return Error{e.message}; }

class ListFiles : public Tool {
 public:
  explicit ListFiles(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"list_files", "Lista una carpeta del proyecto (vacío: la raíz).",
            schema({{"path", "Ruta relativa de la carpeta"}}, {})};
  }
  Result<std::string> run(const json& input, ToolContext&) override {
    // The field is optional, and an absent or null path reaches workspace::list as an empty
    // string, which the spec describes as the root.
    auto path = field(input, "path", false);
    if (!path) {
      return Error{path.error()};
    }
    auto entries = workspace::list(*m_c.folder, path.value());
    if (!entries) {
      return fs_error(entries.error());
    }
    if (entries.value().empty()) {
      return std::string("(carpeta vacía)");
    }
    std::string out;
    for (const auto& e : entries.value()) {
      // Directories get a trailing slash so the model can tell them apart from files in the flat
      // listing.
      out += e.path + (e.is_dir ? "/\n" : "\n");
    }
    return out;
  }

 private:
  AgentContext m_c;
};

class ReadFile : public Tool {
 public:
  explicit ReadFile(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"read_file", "Lee un archivo de texto del proyecto.",
            schema({{"path", "Ruta relativa del archivo"}}, {"path"})};
  }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto path = field(input, "path");
    if (!path) {
      return Error{path.error()};
    }
    // Updates the shared Activity so that whoever reads now() sees which file is in use.
    ctx.activity.set("archivos", "leyendo: " + path.value());
    auto text = workspace::read_preview(*m_c.folder, path.value());
    if (!text) {
      return fs_error(text.error());
    }
    return text.value();
  }

 private:
  AgentContext m_c;
};

class WriteFile : public Tool {
 public:
  explicit WriteFile(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"write_file", "Crea o reemplaza un archivo del proyecto con el contenido dado.",
            schema({{"path", "Ruta relativa del archivo"}, {"content", "Contenido completo"}},
                   {"path", "content"})};
  }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto path = field(input, "path");
    auto content = field(input, "content");
    // If both fields fail, only the path error is reported.
    if (!path || !content) {
      return Error{!path ? path.error() : content.error()};
    }
    ctx.activity.set("archivos", "escribiendo: " + path.value());
    auto w = m_c.changes->write(*m_c.folder, m_c.account, path.value(), content.value());
    if (!w) {
      return fs_error(w.error());
    }
    // The size is counted in bytes, not characters, so "hola\n" reports 5 bytes.
    return std::string(w.value() == workspace::WriteKind::Created ? "Creado " : "Reemplazado ") +
           path.value() + " (" + std::to_string(content.value().size()) + " bytes).";
  }

 private:
  AgentContext m_c;
};

// Counts matches that do not overlap by jumping past each one, so "aa" in "aaa" counts once. The
// needle must not be empty, which EditFile checks, or the position would never advance.
size_t count_occurrences(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

class EditFile : public Tool {
 public:
  explicit EditFile(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"edit_file",
            "Reemplaza en un archivo el texto exacto «old» (que debe aparecer una sola vez) por "
            "«new».",
            schema({{"path", "Ruta relativa del archivo"},
                    {"old", "Texto exacto a reemplazar"},
                    {"new", "Texto nuevo"}},
                   {"path", "old", "new"})};
  }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto path = field(input, "path");
    auto old_text = field(input, "old");
    auto new_text = field(input, "new");
    // Checks path, old and new in that order and returns the first error found.
    for (const auto* f : {&path, &old_text, &new_text}) {
      if (!*f) {
        return Error{f->error()};
      }
    }
    // An empty old would match at every position, so it is turned away before counting.
    if (old_text.value().empty()) {
      return Error{"«old» no puede estar vacío."};
    }
    ctx.activity.set("archivos", "editando: " + path.value());
    auto now = workspace::read_bytes(*m_c.folder, path.value());
    if (!now) {
      return fs_error(now.error());
    }
    std::string text = std::move(now.value().bytes);
    size_t n = count_occurrences(text, old_text.value());
    // Demanding exactly one match keeps the edit unambiguous. Zero matches and two or more both
    // fail with the count, and the file is not written.
    if (n != 1) {
      return Error{"«old» aparece " + std::to_string(n) + " veces en " + path.value() +
                   "; debe aparecer exactamente una vez."};
    }
    // find returns the single match that the count above confirmed.
    text.replace(text.find(old_text.value()), old_text.value().size(), new_text.value());
    auto w = m_c.changes->write(*m_c.folder, m_c.account, path.value(), text);
    if (!w) {
      return fs_error(w.error());
    }
    return "Editado " + path.value() + ".";
  }

 private:
  AgentContext m_c;
};

class Search : public Tool {
 public:
  explicit Search(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"search",
            "Busca una expresión regular (sintaxis RE2) en los archivos de texto del proyecto.",
            schema({{"pattern", "Expresión regular"}, {"path", "Carpeta donde buscar (opcional)"}},
                   {"pattern"})};
  }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto pattern = field(input, "pattern");
    auto path = field(input, "path", false);
    if (!pattern || !path) {
      return Error{!pattern ? pattern.error() : path.error()};
    }
    RE2::Options options;
    // Stops RE2 from logging bad patterns, since the error text goes back to the model instead.
    options.set_log_errors(false);
    RE2 re(pattern.value(), options);
    if (!re.ok()) {
      return Error{"la expresión no es válida: " + re.error()};
    }
    ctx.activity.set("archivos", "buscando: " + pattern.value());
    std::string out;
    size_t matches = 0;
    bool cut = false;
    auto walked =
        workspace::walk_files(*m_c.folder, path.value(), [&](const std::string& rel, int fd) {
          // Returning false from the callback stops the walk, and cancellation is checked once per
          // file.
          if (ctx.cancel.load()) {
            return false;
          }
          std::string bytes;
          char buf[65536];
          ssize_t n;
          // Only the first megabyte of a file is searched: enough for source, not for dumps.
          while (bytes.size() < (1u << 20) && (n = ::read(fd, buf, sizeof(buf))) > 0) {
            bytes.append(buf, static_cast<size_t>(n));
          }
          // The read loop can overrun the 1 MiB mark by up to one 64 KiB buffer. A NUL byte
          // anywhere in what was read marks the file as binary, and the file is skipped with no
          // matches.
          if (bytes.find('\0', 0) != std::string::npos) {
            return true;  // binary
          }
          size_t line_no = 0;
          size_t start = 0;
          // Splits on \n only, so a CR before it stays in the line. A last line without a newline
          // is still checked.
          while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos) {
              end = bytes.size();
            }
            ++line_no;
            std::string_view line(bytes.data() + start, end - start);
            if (RE2::PartialMatch(line, re)) {
              // The cap is checked on the match after the hundredth, so exactly k_search_cap lines
              // are listed and cut is set only when more exist. Returning false here ends the
              // whole walk, not just this file.
              if (matches == k_search_cap) {
                cut = true;
                return false;
              }
              ++matches;
              // The line is cut to its first 300 bytes. If that splits a character, run_loop's
              // valid_utf8 later replaces the broken bytes with U+FFFD.
              out += rel + ":" + std::to_string(line_no) + ": " + std::string(line.substr(0, 300)) +
                     "\n";
            }
            start = end + 1;
          }
          return true;
        });
    // A walk that the cap stopped early still returns the matches gathered so far, so only
    // workspace errors land here.
    if (!walked) {
      return fs_error(walked.error());
    }
    if (matches == 0) {
      return std::string("Sin coincidencias.");
    }
    if (cut) {
      out += "[búsqueda cortada tras " + std::to_string(k_search_cap) + " coincidencias]";
    }
    return out;
  }

 private:
  AgentContext m_c;
};

class RunCommand : public Tool {
 public:
  explicit RunCommand(AgentContext c) : m_c(std::move(c)) {}
  model::ToolSpec spec() const override {
    return {"run_command",
            "Ejecuta un comando en la carpeta del proyecto. En modo seguro solo se admiten "
            "comandos simples de una lista; los demás necesitan la aprobación del usuario.",
            schema({{"command", "El comando"}}, {"command"})};
  }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto command = field(input, "command");
    if (!command) {
      return Error{command.error()};
    }
    const std::string& cmd = command.value();
    std::vector<std::string> argv;
    agent::Invocation how = agent::Invocation::Exec;
    // An approved command is used up and run once through the shell exactly as written. Any other
    // command must pass admit, which either splits it into argv or refuses it.
    if (m_c.approvals != nullptr &&
        m_c.approvals->consume(m_c.account, m_c.folder->path().string(), cmd)) {
      argv = {cmd};
      how = agent::Invocation::Shell;
    } else {
      auto admitted = agent::admit(cmd, *m_c.folder, m_c.terminal.isolation);
      if (auto* refusal = std::get_if<agent::Refusal>(&admitted)) {
        // A refusal comes back as a normal result, not an Error, so the model can read why the
        // command was blocked.
        return agent::blocked_result(cmd, refusal->reason);
      }
      argv = std::get<std::vector<std::string>>(std::move(admitted));
    }
    ctx.activity.set("comando", "ejecutando: " + cmd);
    auto ran = agent::run_terminal(argv, how, m_c.folder->path(), m_c.terminal, &ctx.cancel);
    if (!ran) {
      return Error{ran.error()};
    }
    return agent::describe(ran.value(), m_c.terminal);
  }

 private:
  AgentContext m_c;
};

class UpdatePlan : public Tool {
 public:
  model::ToolSpec spec() const override {
    json params = {{"type", "object"},
                   {"properties",
                    {{"steps",
                      {{"type", "array"},
                       {"items", {{"type", "string"}}},
                       {"description", "Pasos del plan; los terminados empiezan por \"[x] \"."}}}}},
                   {"required", {"steps"}}};
    return {"update_plan", "Muestra o actualiza el plan de pasos de la tarea.", params};
  }
  // The Plan event is itself the visible effect, so the loop emits no call or result rows for this
  // tool.
  bool shows_row() const override { return false; }
  Result<std::string> run(const json& input, ToolContext& ctx) override {
    auto it = input.find("steps");
    std::string steps;
    // Accepts a plain string as well as the array the schema asks for. Array items are joined with
    // newlines, so ["[ ] a", "[x] b"] becomes "[ ] a\n[x] b".
    if (it != input.end() && it->is_string()) {
      steps = it->get<std::string>();
    } else if (it != input.end() && it->is_array()) {
      for (const auto& s : *it) {
        if (!s.is_string()) {
          return Error{"cada paso debe ser texto."};
        }
        steps += (steps.empty() ? "" : "\n") + s.get<std::string>();
      }
    } else {
      return Error{"falta el campo «steps» (lista de pasos)."};
    }
    ctx.emit(Event{Event::Type::Plan, steps, "", nullptr});
    return std::string("Plan actualizado.");
  }
};

}  // namespace

Toolbox agent_tools(const AgentContext& context) {
  Toolbox box;
  box.push_back(std::make_unique<ListFiles>(context));
  box.push_back(std::make_unique<ReadFile>(context));
  box.push_back(std::make_unique<WriteFile>(context));
  box.push_back(std::make_unique<EditFile>(context));
  box.push_back(std::make_unique<Search>(context));
  box.push_back(std::make_unique<RunCommand>(context));
  // UpdatePlan uses no workspace, so it is built without the context.
  box.push_back(std::make_unique<UpdatePlan>());
  return box;
}

}  // namespace ruvo::server::tools
