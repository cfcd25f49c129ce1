#include "setup.hpp"

namespace ruvo::core {

platform::Result<void> run_setup(platform::App& app, const Config& config) {
  (void)app;
  (void)config;

  // Step 1: local backend launch. Clear stale backend processes, start the backend beside
  // the executable and relay its output. Never fails the step: report on stderr, go on.

  // Step 2: global hotkey. Claim the first free candidate and form its label. Never fails
  // the step: report on stderr, go on.

  // Step 3: notification-area icon, its tooltip carrying the hotkey label of step 2. A
  // failure here fails the step (and the program).

  return {};
}

void on_exit(platform::App& app) {
  (void)app;
  // Take the backend child out of its slot and terminate it.
}

}  // namespace ruvo::core
