#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "backend/launcher.hpp"
#include "desktop/app_icons.hpp"
#include "main_window.hpp"
#include "page_wiring.hpp"
#include "platform/downloads.hpp"
#include "platform/std_streams.hpp"
#include "platform/termination_signals.hpp"
#include "services.hpp"
#include "setup.hpp"

namespace ruvo::core {

using platform::StdStream;
using platform::write_line;

namespace {

constexpr std::size_t k_config_stack_bytes = 8 * 1024 * 1024;
constexpr int k_config_failure_status = 101;
constexpr int k_fatal_status = 1;

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void fatal(const std::string& message, int status) {
  write_line(StdStream::Err, message);
  end_process(status);
}

struct ConfigJob {
  std::optional<platform::Result<Config>> result;
};

void* build_config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->result.emplace(build_config());
  } catch (const std::exception& error) {
    job->result.emplace(platform::fail(error.what()));
  } catch (...) {
    job->result.emplace(platform::fail("unknown error"));
  }
  return nullptr;
}

}  // namespace

void AppBuilder::add_single_instance(HandoverHandler on_handover) {
  m_single_instance = true;
  m_on_handover = std::move(on_handover);
  m_order.push_back("single-instance");
}

void AppBuilder::add_service(Service service) {
  m_order.push_back(service.name);
  m_services.push_back(std::move(service));
}

void AppBuilder::add_window_listener(AppWindowListener listener) {
  m_listeners.push_back(std::move(listener));
}

void AppBuilder::set_setup(SetupStep setup) { m_setup = std::move(setup); }

platform::Result<Config> build_config_on_large_stack(bool& thread_created) {
  ConfigJob job;
  pthread_attr_t attributes;
  thread_created = false;
  if (pthread_attr_init(&attributes) != 0) {
    return platform::fail("pthread_attr_init failed");
  }
  pthread_t thread;
  const bool ok = pthread_attr_setstacksize(&attributes, k_config_stack_bytes) == 0 &&
                  pthread_create(&thread, &attributes, build_config_thread, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!ok) {
    return platform::fail("thread creation failed");
  }
  thread_created = true;
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int run_shell(int argc, char** argv, const ShellHooks& hooks) {
  platform::ensure_std_streams();

  // 1-4: builder, services in order, the window listener, the setup step.
  AppBuilder builder;
  register_services(builder);
  builder.add_window_listener(on_window_event);
  builder.set_setup([](platform::App& app, const Config& config) {
    // The tray is claimed after the first page load; its failure still ends the program.
    return run_setup(app, config, [](const std::string& error) {
      fatal("Failed to setup app: error encountered during setup hook: " + error, k_fatal_status);
    });
  });

  // 5: the configuration record, on a thread with room for its large literal tables.
  bool thread_created = false;
  auto built = build_config_on_large_stack(thread_created);
  if (!thread_created) {
    fatal("unable to create thread with 8MiB stack", k_config_failure_status);
  }
  if (!built) {
    fatal("failed to create the generated configuration record: " + built.error(),
          k_config_failure_status);
  }
  const Config config = std::move(built).value();

  // 6: build the application. The single-instance check comes first: a second start hands
  // over and ends here, before it touches the display or the backend.
  platform::App* app_ptr = nullptr;
  if (builder.m_single_instance) {
    auto on_handover = builder.m_on_handover;
    auto role = platform::claim_single_instance(
        config.identifier, platform::current_handover(argc, argv),
        [&app_ptr, on_handover](const platform::Handover& handover) {
          if (app_ptr != nullptr && on_handover) {
            on_handover(*app_ptr, handover);
          }
        });
    if (!role) {
      fatal("error while running ruvo: " + role.error(), k_fatal_status);
    }
    if (*role == platform::InstanceRole::HandedOver) {
      end_process(0);
    }
  }
  // The backend starts before the toolkit does: see backend::begin_launch.
  backend::PendingBackend backend_launch = backend::begin_launch();
  auto created = platform::App::create();
  if (!created) {
    fatal("error while running ruvo: " + created.error(), k_fatal_status);
  }
  std::unique_ptr<platform::App> app = std::move(created).value();
  app_ptr = app.get();
  app->state().manage(std::move(backend_launch));
  desktop::use_app_icon_for_windows();
  platform::save_downloads_in_user_folder(*app);
  // A session that ends (logout, kill, Ctrl+C, a closed terminal) gets the same orderly exit
  // as the tray's "Salir", so the backend is stopped rather than left holding its port.
  platform::handle_termination_signals([&app_ref = *app](int) {
    if (!app_ref.request_exit(0).ok()) {
      on_exit(app_ref);
      app_ref.exit_now(0);
    }
  });
  for (const auto& service : builder.m_services) {
    if (auto result = service.init(*app, config); !result) {
      fatal("error while running ruvo: " + result.error(), k_fatal_status);
    }
  }
  for (const auto& listener : builder.m_listeners) {
    app->add_window_listener([listener, &app_ref = *app](platform::Window& window,
                                                          platform::WindowEvent& event) {
      listener(app_ref, window, event);
    });
  }
  if (auto result = register_app_scheme(*app, config); !result) {
    fatal("error while running ruvo: " + result.error(), k_fatal_status);
  }
  if (auto result = install_page_wiring(*app, config, hooks.adjust_updater); !result) {
    fatal("error while running ruvo: " + result.error(), k_fatal_status);
  }

  // 7-8: the event loop. Ready creates the main window and runs the setup step once; Exit
  // stops the backend.
  const SetupStep setup = builder.m_setup;
  const int code = app->run([&](platform::App& running, platform::RunEvent event) {
    switch (event) {
      case platform::RunEvent::Ready: {
        auto window = running.create_window(config.main_window);
        if (!window) {
          fatal("Failed to setup app: " + window.error(), k_fatal_status);
        }
        if (hooks.after_main_window) {
          hooks.after_main_window(running);
        }
        if (setup) {
          if (auto result = setup(running, config); !result) {
            fatal("Failed to setup app: error encountered during setup hook: " + result.error(),
                  k_fatal_status);
          }
        }
        break;
      }
      case platform::RunEvent::Exit:
        on_exit(running);
        break;
    }
  });
  end_process(code);
}

}  // namespace ruvo::core
