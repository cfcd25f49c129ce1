/*
 * Decides whether a command string may run without approval. split_words tokenizes the string with
 * shell quoting rules and refuses any character that would make a shell do more than run one
 * program. admit then checks the program against the read-only list or the build rules. It screens
 * each argument for link-following options, find actions, git write options and paths that lead
 * out of the folder. For git it returns a rebuilt argv with the configured helpers switched off,
 * and every refusal carries a sentence that blocked_result wraps into the text the model reads.
 */
#include "agent/safe_mode.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <optional>

namespace ruvo::server::agent {
namespace {

// A shell variable name starts with a letter or an underscore; only the first character is tested
// here, and is_assignment allows digits after it.
bool is_name_start(char c) { return c == '_' || std::isalpha(static_cast<unsigned char>(c)); }

// "NAME=value" as a shell would take it: an assignment, not a program name.
bool is_assignment(std::string_view word) {
  // "=x", a word with no "=", and "1A=x" are not assignments; "FOO=1" and "LD_PRELOAD=x.so" are,
  // so admit refuses them as the first word.
  auto eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos || !is_name_start(word[0])) {
    return false;
  }
  return std::all_of(word.begin(), word.begin() + static_cast<long>(eq), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
  });
}

// Admitted in either isolation mode; their arguments still pass every per-argument check in admit,
// and git must also name a subcommand from k_git_read.
constexpr std::string_view k_read_only[] = {"ls",   "cat",  "head", "tail", "wc",
                                            "grep", "find", "pwd",  "echo", "stat",
                                            "file", "du",   "diff", "tree", "git"};

// Programs that run the project's own code: only behind the sandbox.
struct BuildRule {
  std::string_view program;
  std::vector<std::string_view> subcommands;  // empty: any arguments
};
// Admitted only when the isolation is Sandbox. When a rule lists subcommands, words[1] must equal
// one of them exactly, so "npm install" is refused and "npm run build" admitted.
const std::vector<BuildRule>& build_rules() {
  static const std::vector<BuildRule> rules = {
      {"make", {}},
      {"ctest", {}},
      {"pytest", {}},
      {"npm", {"test", "run", "t"}},
      {"cargo", {"test", "build", "check"}},
      {"go", {"test", "build", "vet"}},
  };
  return rules;
}

// The only git subcommands admitted, and only as the first argument after "git".
constexpr std::string_view k_git_read[] = {"status", "diff", "log", "show"};

// find's actions that run, delete or write.
constexpr std::string_view k_find_actions[] = {
    "-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"};

// Options that make a read-only program follow links while it walks folders: the links inside
// would then lead it out, past the check each named argument gets.
struct FollowRule {
  std::string_view program;
  std::string_view short_letters;  // within a cluster such as "-Rn"
  std::vector<std::string_view> words;
};
// A word follows links when it equals a listed word, or is a listed "--" word followed by
// "=value", or is a single-dash cluster holding any of the short letters. "grep -rn" passes
// because only upper-case R is listed, while "ls -laL" is refused; find has no letters, so only
// the exact "-L" and "-follow" count.
const std::vector<FollowRule>& follow_rules() {
  static const std::vector<FollowRule> rules = {
      {"grep", "R", {"--dereference-recursive"}},
      {"ls", "L", {"--dereference"}},
      {"du", "L", {"--dereference"}},
      {"tree", "l", {"--follow"}},
      {"diff", "r", {"--recursive"}},
      {"find", "", {"-L", "-follow"}},
  };
  return rules;
}

bool follows_links(std::string_view program, std::string_view word) {
  for (const auto& rule : follow_rules()) {
    if (rule.program != program) {
      continue;
    }
    for (auto w : rule.words) {
      if (word == w || (w.starts_with("--") && word.starts_with(std::string(w) + "="))) {
        return true;
      }
    }
    if (!rule.short_letters.empty() && word.size() > 1 && word[0] == '-' && word[1] != '-' &&
        word.find_first_of(rule.short_letters) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Returns a reason only for arguments that reach outside. Empty values pass, and so do paths that
// fail to open for any other reason, such as a grep pattern that names no file.
std::optional<std::string> path_outside(std::string_view value, const workspace::Folder& folder) {
  if (value.empty()) {
    return std::nullopt;
  }
  if (value.front() == '/') {
    return "nombra una ruta absoluta (" + std::string(value) + ")";
  }
  if (value.front() == '~') {
    return "nombra una ruta fuera del proyecto (" + std::string(value) + ")";
  }
  if (auto bad = workspace::check_relative(value)) {
    return "nombra una ruta fuera del proyecto (" + std::string(value) + ")";
  }
  // O_PATH opens without reading, so the folder resolves every component including links; "out"
  // linking to ../outside/secret fails with Outside.
  auto fd = folder.open_at(value, O_PATH);
  if (!fd && fd.error().kind == workspace::FsErrorKind::Outside) {
    return "nombra una ruta que lleva fuera del proyecto (" + std::string(value) + ")";
  }
  return std::nullopt;
}

Refusal refuse(std::string reason) { return Refusal{std::move(reason)}; }

}  // namespace

// Words are built character by character under the current quote state; every refusal returns at
// once with its reason.
std::variant<std::vector<std::string>, Refusal> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    // Checked before any quote handling, so a newline or NUL is refused even inside quotes.
    if (c == '\n' || c == '\r' || c == '\0') {
      return refuse("tiene un salto de línea o un carácter de control");
    }
    // Inside single quotes every character is literal, "$" and backslash included, so "echo
    // '$HOME'" yields the word "$HOME".
    if (quote == Quote::Single) {
      if (c == '\'') {
        quote = Quote::None;
      } else {
        word += c;
      }
      continue;
    }
    // Checked after the single-quote branch but before the double-quote one, so "$" and "`" are
    // refused both bare and inside "...".
    if (c == '$' || c == '`') {
      return refuse("usa sustitución de variables o de comandos («$» o «`»)");
    }
    if (quote == Quote::Double) {
      if (c == '"') {
        quote = Quote::None;
      } else if (c == '\\' && i + 1 < command.size() &&
                 std::string_view("$`\"\\").find(command[i + 1]) != std::string_view::npos) {
        // Inside double quotes a backslash escapes only $, `, " and \; before any other character
        // it stays as written. For example, "q\"x" yields q"x.
        word += command[++i];
      } else {
        word += c;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
        if (in_word) {
          words.push_back(std::move(word));
          word.clear();
          in_word = false;
        }
        continue;
      // An opening quote starts a word even if nothing follows, so '' yields one empty word.
      case '\'':
        quote = Quote::Single;
        in_word = true;
        continue;
      case '"':
        quote = Quote::Double;
        in_word = true;
        continue;
      case '\\':
        if (i + 1 >= command.size()) {
          return refuse("termina con una barra invertida");
        }
        word += command[++i];
        in_word = true;
        continue;
      // Refused only outside quotes: "grep ';' a" keeps ";" as an ordinary argument.
      case ';':
      case '&':
      case '|':
      case '(':
      case ')':
      case '<':
      case '>':
      case '{':
      case '}':
        return refuse(std::string("usa el operador «") + c +
                      "» (encadenar, redirigir o agrupar comandos)");
      default:
        word += c;
        in_word = true;
    }
  }
  if (quote != Quote::None) {
    return refuse("tiene comillas sin cerrar");
  }
  if (in_word) {
    words.push_back(std::move(word));
  }
  return words;
}

std::variant<std::vector<std::string>, Refusal> admit(std::string_view command,
                                                      const workspace::Folder& folder,
                                                      Isolation isolation) {
  auto split = split_words(command);
  if (auto* r = std::get_if<Refusal>(&split)) {
    return *r;
  }
  // From here the words are plain strings; later checks read words[0] and words[1] directly.
  auto words = std::get<std::vector<std::string>>(std::move(split));
  if (words.empty()) {
    return refuse("está vacío");
  }
  if (is_assignment(words[0])) {
    return refuse("empieza con una asignación de variable (" + words[0] + ")");
  }
  const std::string& program = words[0];
  bool read_only =
      std::find(std::begin(k_read_only), std::end(k_read_only), program) != std::end(k_read_only);
  const BuildRule* build = nullptr;
  // The loop keeps the last rule with this name; each program appears once in build_rules.
  for (const auto& rule : build_rules()) {
    if (rule.program == program) {
      build = &rule;
    }
  }
  if (!read_only && build == nullptr) {
    return refuse("el programa «" + program + "» no está en la lista de comandos permitidos");
  }
  // The subcommand check and the rebuilt argv below both read words[1], so a bare "git" stops
  // here.
  if (program == "git" && words.size() < 2) {
    return refuse("«git» sin subcomando no está en la lista de comandos permitidos");
  }
  if (build != nullptr) {
    if (!build->subcommands.empty() &&
        (words.size() < 2 || std::find(build->subcommands.begin(), build->subcommands.end(),
                                       words[1]) == build->subcommands.end())) {
      return refuse("«" + program + (words.size() > 1 ? " " + words[1] : std::string()) +
                    "» no está en la lista de comandos permitidos");
    }
    // Even a matching subcommand is refused when the isolation is Plain.
    if (isolation != Isolation::Sandbox) {
      return refuse("«" + program +
                    "» ejecuta código del proyecto y solo se permite dentro del entorno aislado, "
                    "que no está disponible");
    }
  }
  // Each argument after the program goes through these checks in order, and the first one that
  // fails decides the reason.
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (program == "find" && std::find(std::begin(k_find_actions), std::end(k_find_actions), w) !=
                                 std::end(k_find_actions)) {
      return refuse("find con «" + words[i] + "» puede ejecutar, borrar o escribir");
    }
    if (follows_links(program, w)) {
      return refuse(program + " con «" + words[i] +
                    "» sigue enlaces al recorrer carpetas y podría salir del proyecto");
    }
    // Only the first argument is matched against k_git_read, so "git -c core.pager=sh log" is
    // refused as an option before the subcommand.
    if (program == "git" && i == 1 &&
        std::find(std::begin(k_git_read), std::end(k_git_read), w) == std::end(k_git_read)) {
      return refuse(w.starts_with("-") ? "git con opciones antes del subcomando (" + words[i] + ")"
                                       : "«git " + words[i] + "» no es de solo lectura");
    }
    if (program == "git" && (w.starts_with("--output") || w == "--ext-diff" || w == "--textconv")) {
      return refuse("git con «" + words[i] + "» puede escribir o ejecutar programas");
    }
    // An option's value ("--file=/etc/passwd") is checked like any other argument.
    // A short option may carry its value glued on ("-f/etc/passwd"): that part is checked too.
    std::string_view value = w;
    // "--file=/etc/passwd" and "-f/etc/passwd" both give "/etc/passwd", and "-la" gives "a", which
    // is then checked as a relative path. A lone "-l" or a "--long" with no "=" carries no value
    // and is skipped.
    if (w.starts_with("-")) {
      auto eq = w.find('=');
      if (eq != std::string_view::npos) {
        value = w.substr(eq + 1);
      } else if (!w.starts_with("--") && w.size() > 2) {
        value = w.substr(2);
      } else {
        continue;
      }
    }
    // Words that are not options are checked whole as paths.
    if (auto why = path_outside(value, folder)) {
      return refuse("el argumento " + *why);
    }
  }
  if (program == "git") {
    // A config written into the project cannot turn a read into a run: the helpers that git
    // would start on its own are switched off for this call.
    std::vector<std::string> argv = {"git", "--no-pager",     "-c",    "core.fsmonitor=false",
                                     "-c",  "core.pager=cat", "-c",    "log.showSignature=false",
                                     "-c",  "diff.external=", words[1]};
    // The two switches go after the subcommand for every git read except status.
    if (words[1] != "status") {
      argv.push_back("--no-ext-diff");
      argv.push_back("--no-textconv");
    }
    // The remaining user arguments follow the forced options unchanged, so they were already
    // screened above.
    argv.insert(argv.end(), words.begin() + 2, words.end());
    return argv;
  }
  return words;
}

// The marker, the reason and the exact command are joined in this order, so the command can be
// retried verbatim.
std::string blocked_result(std::string_view command, std::string_view reason) {
  return "MODO_SEGURO: el comando no se ejecutó porque " + std::string(reason) +
         ". Si el usuario lo aprueba una vez, reinténtalo tal cual: " + std::string(command);
}

}  // namespace ruvo::server::agent
