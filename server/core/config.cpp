/*
 * Builds the server's Config from an environment map instead of the live process, so the rules can
 * be tested with plain maps. process_environment copies environ into such a map. config_from reads
 * each variable over the struct's defaults and returns at the first bad value with a sentence
 * naming it, before any Config is returned. An empty value counts as unset everywhere, because get
 * returns "" for a missing key.
 */
#include "core/config.h"

#include <charconv>

#include "artifacts/vendor_files.h"

extern char** environ;

namespace ruvo::server {

namespace {
std::string get(const Environment& env, const std::string& key) {
  auto it = env.find(key);
  return it == env.end() ? std::string() : it->second;
}
}  // namespace

Environment process_environment() {
  Environment env;
  // Splitting at the first '=' keeps any later '=' in the value, so "A=b=c" gives key A and value
  // "b=c"; entries with no '=' are skipped, and emplace keeps the first of repeated keys.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

Result<std::filesystem::path> data_dir_from(const Environment& env) {
  if (auto d = get(env, "RUVO_DATA_DIR"); !d.empty()) {
    return std::filesystem::path(d);
  }
  // XDG says relative values are invalid and must be ignored.
  if (auto x = get(env, "XDG_DATA_HOME"); !x.empty() && x.front() == '/') {
    return std::filesystem::path(x) / "ruvo";
  }
  if (auto h = get(env, "HOME"); !h.empty()) {
    return std::filesystem::path(h) / ".local" / "share" / "ruvo";
  }
  // Reached only when all three variables are empty or missing, and XDG_DATA_HOME counts as
  // missing when it is relative.
  return Error{"No data directory: set RUVO_DATA_DIR, XDG_DATA_HOME or HOME."};
}

namespace {
// A whole number in [min, max] from a variable, or the sentence naming the variable.
Status read_whole(const Environment& env, const char* name, long long min, long long max,
                  long long& out) {
  auto v = get(env, name);
  // Unset leaves out at the caller's default.
  if (v.empty()) {
    return Ok{};
  }
  long long n = 0;
  // The whole text must parse: "5s" stops at 's', a leading space or '+' fails, and values beyond
  // long long set a range error.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size() || n < min || n > max) {
    return Error{std::string(name) + " must be a whole number between " + std::to_string(min) +
                 " and " + std::to_string(max) + "."};
  }
  out = n;
  return Ok{};
}
}  // namespace

Result<Config> config_from(const Environment& env, const std::filesystem::path& exe_dir) {
  Config c;
  if (auto p = get(env, "RUVO_PORT"); !p.empty()) {
    int port = -1;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc() || ptr != p.data() + p.size() || port < 0 || port > 65535) {
      return Error{"RUVO_PORT must be a port number between 0 and 65535."};
    }
    c.port = port;
  }
  auto dir = data_dir_from(env);
  if (!dir) {
    return Error{dir.error()};
  }
  c.data_dir = dir.value();
  if (auto w = get(env, "RUVO_WEB_DIR"); !w.empty()) {
    c.web_dir = w;
  } else if (std::error_code ec; std::filesystem::is_directory(exe_dir / "web", ec)) {
    c.web_dir = exe_dir / "web";
  } else {
    c.web_dir = RUVO_DEFAULT_WEB_DIR;
  }
  c.public_url = get(env, "RUVO_PUBLIC_URL");
  while (!c.public_url.empty() && c.public_url.back() == '/') {
    c.public_url.pop_back();
  }
  c.smtp.url = get(env, "RUVO_SMTP_URL");
  c.smtp.from = get(env, "RUVO_SMTP_FROM");
  if (c.smtp.from.empty()) {
    c.smtp.from = "ruvo <no-reply@localhost>";
  }
  c.smtp.user = get(env, "RUVO_SMTP_USER");
  c.smtp.password = get(env, "RUVO_SMTP_PASSWORD");
  c.llm_url = get(env, "RUVO_LLM_URL");
  c.llm_key = get(env, "RUVO_LLM_KEY");
  c.vendor_dir = artifacts::resolve_vendor_dir(get(env, "RUVO_VENDOR_DIR").c_str(), exe_dir);
  c.images.url = get(env, "RUVO_IMAGES_URL");
  while (!c.images.url.empty() && c.images.url.back() == '/') {
    c.images.url.pop_back();
  }
  c.images.key = get(env, "RUVO_IMAGES_KEY");
  c.images.model = get(env, "RUVO_IMAGES_MODEL");
  // Seeded with the default, so an unset variable keeps 64.
  long long per_address = static_cast<long long>(c.max_connections_per_address);
  if (auto st = read_whole(env, "RUVO_MAX_CONNECTIONS_PER_ADDRESS", 1, 100000, per_address); !st) {
    return Error{st.error()};
  }
  c.max_connections_per_address = static_cast<size_t>(per_address);
  long long deadline = c.request_deadline_s;
  if (auto st = read_whole(env, "RUVO_REQUEST_DEADLINE_S", 1, 3600, deadline); !st) {
    return Error{st.error()};
  }
  c.request_deadline_s = static_cast<int>(deadline);
  return c;
}

}  // namespace ruvo::server
