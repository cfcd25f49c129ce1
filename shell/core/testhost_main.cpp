// The test host: the shipped program plus the end-to-end control socket.

#include "startup.hpp"
#include "test_control.hpp"

int main(int argc, char** argv) {
  ruvo::core::ShellHooks hooks;
  hooks.after_main_window = ruvo::core::start_test_control;
  return ruvo::core::run_shell(argc, argv, hooks);
}
