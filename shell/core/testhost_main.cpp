// The test host: the shipped program plus the end-to-end control socket.

#include <cstdlib>

#include "startup.hpp"
#include "test_control.hpp"

namespace {

// The end-to-end tests run their own release server with a test certificate authority and a
// signing key made at test time; the shipped program has no such switches.
void point_updater_at_test_server(ruvo::updater::Settings& settings) {
  if (const char* endpoint = std::getenv("RUVO_TEST_UPDATER_ENDPOINT")) {
    settings.endpoints = {endpoint};
  }
  if (const char* pubkey = std::getenv("RUVO_TEST_UPDATER_PUBKEY")) {
    settings.pubkey = pubkey;
  }
  if (const char* ca_file = std::getenv("RUVO_TEST_UPDATER_CA_FILE")) {
    settings.ca_file = ca_file;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ruvo::core::ShellHooks hooks;
  hooks.after_main_window = ruvo::core::start_test_control;
  hooks.adjust_updater = point_updater_at_test_server;
  return ruvo::core::run_shell(argc, argv, hooks);
}
