// The page's way to the updater: "plugin:updater|check", "download", "install" and
// "download_and_install" on the page bridge, with update records and downloaded bytes kept in
// the calling web view's resource table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "router.hpp"
#include "updater.hpp"

namespace ruvo::updater {

// Where the commands do their work. Checks and downloads wait on the network, so they run in
// the background; the resource table belongs to the main thread, so results are stored there.
struct CommandRuntime {
  std::function<void(std::function<void()>)> run_in_background;
  std::function<void(std::function<void()>)> run_on_main;
};

// Background threads and the platform's main-loop dispatcher.
CommandRuntime default_command_runtime();

// What a resource handle of the updater names.
struct UpdateResource : bridge::Resource {
  explicit UpdateResource(UpdateRecord r) : record(std::move(r)) {}
  UpdateRecord record;
};
struct BytesResource : bridge::Resource {
  explicit BytesResource(DownloadedBytes b) : bytes(std::move(b)) {}
  DownloadedBytes bytes;
};

// Binds the four commands on the router.
void bind_commands(bridge::Router& router, std::shared_ptr<const Updater> updater,
                   CommandRuntime runtime = default_command_runtime());

// The updater of the running shell: the configuration record's updater settings, this
// process's own arguments (carried to the installer) and an install that ends `app`.
// `adjust` (tests only) changes the settings before the updater is made.
std::shared_ptr<const Updater> make_shell_updater(
    platform::App& app, std::vector<std::string> endpoints, std::string pubkey,
    std::string version, std::string product_name,
    const std::function<void(Settings&)>& adjust = {});

}  // namespace ruvo::updater
