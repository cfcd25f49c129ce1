#pragma once
// Run-time settings of ruvo-backend. They come from the environment only (the launcher starts
// the server with no arguments); README.md lists the variables.
#include <filesystem>
#include <map>
#include <string>

#include "core/result.h"

namespace ruvo::server {

struct SmtpConfig {
  std::string url;       // RUVO_SMTP_URL, e.g. smtp://127.0.0.1:2525 or smtps://mail.example:465
  std::string from;      // RUVO_SMTP_FROM
  std::string user;      // RUVO_SMTP_USER (optional)
  std::string password;  // RUVO_SMTP_PASSWORD (optional; never logged)
  bool configured() const { return !url.empty(); }
};

struct ImagesConfig {
  std::string url;    // RUVO_IMAGES_URL: an OpenAI-compatible API base, e.g. https://api.example/v1
  std::string key;    // RUVO_IMAGES_KEY (optional; never logged)
  std::string model;  // RUVO_IMAGES_MODEL (optional)
  bool configured() const { return !url.empty(); }
};

struct Config {
  int port = 8000;                  // RUVO_PORT; 0 picks a free port (tests)
  std::filesystem::path data_dir;   // RUVO_DATA_DIR, else $XDG_DATA_HOME/ruvo, else ~/.local/share/ruvo
  std::filesystem::path web_dir;    // RUVO_WEB_DIR, else <exe dir>/web, else the build's web/dist
  std::string public_url;           // RUVO_PUBLIC_URL: base of links in mails; default http://localhost:<port>
  SmtpConfig smtp;
  // RUVO_LLM_URL / RUVO_LLM_KEY: the OpenAI-compatible service (also read by the model
  // registry); the key is never logged.
  std::string llm_url;
  std::string llm_key;
  std::filesystem::path vendor_dir;  // RUVO_VENDOR_DIR, else <exe dir>/vendor, else the build's
  ImagesConfig images;
  /// RUVO_MAX_CONNECTIONS_PER_ADDRESS: connections one client address may keep open (every
  /// local program shares 127.0.0.1, so it is generous; benchmarks raise it).
  size_t max_connections_per_address = 64;
  /// RUVO_REQUEST_DEADLINE_S: seconds from a request's first byte to its last.
  int request_deadline_s = 30;
};

using Environment = std::map<std::string, std::string>;

/// Reads the process environment into a map (so config rules are testable without setenv).
Environment process_environment();

/// The data directory rule: RUVO_DATA_DIR, else $XDG_DATA_HOME/ruvo, else $HOME/.local/share/ruvo.
Result<std::filesystem::path> data_dir_from(const Environment& env);

/// Builds the whole configuration; fails with a sentence on a bad value (for example RUVO_PORT).
Result<Config> config_from(const Environment& env, const std::filesystem::path& exe_dir);

}  // namespace ruvo::server
