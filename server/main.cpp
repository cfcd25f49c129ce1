// ruvo-backend: the local server on http://localhost:8000 (loopback only). Started by ruvo
// with no arguments; settings come from the environment (see README.md).
#include <curl/curl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "auth/accounts.h"
#include "core/config.h"
#include "core/family.h"
#include "core/log.h"
#include "families/families.h"
#include "http/app.h"
#include "http/connection.h"
#include "mail/mailer.h"
#include "model/registry.h"
#include "store/store.h"

using namespace ruvo::server;

namespace {

std::filesystem::path exe_dir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : p.parent_path();
}

// Started by the shell, our standard input is a pipe that the shell holds open for its whole
// life and never writes to: its end means the shell is gone (killed, or its display lost)
// and nobody will stop us, so we stop ourselves the orderly way. Started any other way (a
// terminal, /dev/null, a service manager) standard input says nothing about our end.
void stop_when_the_shell_goes() {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    return;
  }
  std::thread([] {
    char buffer[256];
    while (true) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) {
        break;
      }
    }
    kill(getpid(), SIGTERM);
  }).detach();
}

int fail(const std::string& message) {
  log_line(message);
  return 1;
}

}  // namespace

int main() {
  // Signals are taken by one thread with sigwait, so no handler runs in a random thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  stop_when_the_shell_goes();

  if (sodium_init() < 0) {
    return fail("libsodium cannot start.");
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The environment is read once; the settings and the model providers both come from it.
  const Environment environment = process_environment();
  auto cfg = config_from(environment, exe_dir());
  if (!cfg) {
    return fail(cfg.error());
  }
  Config config = cfg.value();
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) {
    return fail("Cannot create the data directory " + config.data_dir.string() + ": " +
                ec.message());
  }
  std::filesystem::permissions(config.data_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  auto opened = store::Store::open(config.data_dir / "ruvo.db");
  if (!opened) {
    return fail(opened.error());
  }
  store::Store& db = *opened.value();
  auto list = all_families();
  for (const auto& f : list) {
    if (auto m = db.migrate(f.name, f.migrations); !m) {
      return fail(m.error());
    }
  }

  mail::Mailer mailer(config.smtp);
  http::Router router;
  http::App app(router, http::StaticFiles(config.web_dir),
                http::ConnectionRules{config.max_connections_per_address,
                                      std::chrono::seconds(config.request_deadline_s)});
  if (auto b = app.bind(config.port); !b) {
    return fail(b.error());
  }
  config.port = app.port();
  auto models = model::Registry::from_environment(environment);
  Services services{config, db, mailer};
  services.models = models.get();
  services.environment = &environment;
  for (const auto& f : list) {
    services.families.emplace_back(f.name);
    if (f.export_data != nullptr) {
      services.exports.push_back(f.export_data);
    }
  }
  router.set_authenticator(
      [&services](const httplib::Request& req) { return auth::authenticate(req, services); });
  router.set_local_check(http::same_user_peer);
  try {
    for (const auto& f : list) {
      f.register_routes(router, services);
    }
  } catch (const std::invalid_argument& e) {
    return fail(e.what());  // a setting a family reads at start
  } catch (const std::logic_error& e) {
    return fail(std::string("The routes are not consistent: ") + e.what());
  }

  // Polls with a timeout so it also ends when the listeners stop for another reason. After a
  // signal it keeps asking the listeners to stop: a signal that lands before they started
  // listening would otherwise be lost.
  std::atomic<bool> done{false};
  std::thread signals([&app, &done, stop_signals] {
    const timespec tick{0, 100 * 1000 * 1000};
    bool stopping = false;
    while (!done) {
      if (stopping) {
        app.stop();
        nanosleep(&tick, nullptr);
      } else if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
        stopping = true;
      }
    }
  });

  std::printf("ruvo-backend listening on http://localhost:%d (data: %s)\n", config.port,
              config.data_dir.c_str());
  std::fflush(stdout);
  app.run();

  done = true;
  signals.join();
  db.close();
  curl_global_cleanup();
  log_line("stopped");
  return 0;
}
