/*
 * Binds the page's updater commands (check, download, download_and_install, install) to the bridge
 * router and builds the shell's Updater. Each handler reads and checks its arguments on the
 * calling thread, copies the reply and the web view name, and hands the blocking updater call to
 * the runtime's background function. Changes to the web view's resource table, and replies that
 * carry a new rid, go back through the runtime's main-thread function. A check's record and a
 * download's verified bytes are kept as resources of the calling web view, so install names both
 * by the rids the page got earlier.
 */
#include "updater_commands.hpp"

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/dispatcher.hpp"

namespace ruvo::updater {
namespace {

using bridge::Args;
using bridge::Call;
using bridge::Json;

// `headers`: an array of [name, value] string pairs.
Headers read_headers(const Args& args) {
  // A missing `headers` gives an empty list, and a wrongly shaped one throws. For example,
  // [["X-A","1"],["X-A","2"]] gives two pairs in that order, because duplicates are kept.
  Headers headers;
  auto value = args.optional<Json>("headers");
  if (!value) return headers;
  if (!value->is_array()) {
    throw args.invalid("headers", "expected an array of [name, value] pairs, found " +
                                      bridge::describe_json(*value));
  }
  for (const auto& pair : *value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw args.invalid("headers", "expected an array of [name, value] string pairs, found " +
                                        bridge::describe_json(pair));
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

std::optional<std::uint64_t> read_timeout(const Args& args) {
  // A negative timeout is refused; zero and positive values pass through unchanged as
  // milliseconds.
  auto value = args.optional<int64_t>("timeout");
  if (!value) return std::nullopt;
  if (*value < 0) {
    throw args.invalid("timeout", "expected a non-negative number of milliseconds, found " +
                                      std::to_string(*value));
  }
  return static_cast<std::uint64_t>(*value);
}

DownloadOptions read_download_options(const Args& args) {
  return DownloadOptions{read_headers(args), read_timeout(args)};
}

// This process's command line without the program path.
std::vector<std::string> own_arguments() {
  // If the file cannot be read, the string stays empty and the result is an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Entries are separated by NUL bytes. For example, "ruvo\0--x\0" splits into "ruvo" and "--x",
  // and the trailing NUL adds no empty entry because start then equals the size.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last entry with no closing NUL is still taken up to the end.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program path, which Settings::app_args leaves out.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

CommandRuntime default_command_runtime() {
  // Each task gets its own detached thread that nothing joins, so every task must hold its data by
  // value.
  return CommandRuntime{
      [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
      [](std::function<void()> task) { platform::post_to_main(std::move(task)); }};
}

void bind_commands(bridge::Router& router, std::shared_ptr<const Updater> updater,
                   CommandRuntime runtime) {
  // The runtime is shared so that every handler and each queued task can still reach it after
  // bind_commands returns. The tasks use the router through `r` long after a call ends, so the
  // router must outlive them.
  auto rt = std::make_shared<CommandRuntime>(std::move(runtime));
  bridge::Router* r = &router;

  router.bind("plugin:updater|check", [updater, rt, r](Call& call) {
    CheckOptions options;
    options.headers = read_headers(call.args);
    options.timeout_ms = read_timeout(call.args);
    options.proxy = call.args.optional<std::string>("proxy");
    options.target = call.args.optional<std::string>("target");
    options.allow_downgrades = call.args.optional<bool>("allowDowngrades").value_or(false);
    // These are copied because the background task runs after this call has returned.
    std::string webview = call.message.webview;
    bridge::Reply reply = call.reply;
    rt->run_in_background([=] {
      auto result = updater->check(options);
      if (!result) return reply.reject(result.error());
      // When no update is offered, the reply is null and nothing is added to the resource table.
      if (!result.value()) return reply.resolve(nullptr);
      auto record = std::make_shared<UpdateResource>(std::move(*result.value()));
      rt->run_on_main([=] {
        // The record is added on the main thread, and the page receives its rid inside the
        // metadata.
        std::uint32_t rid = r->resources(webview).add(record);
        reply.resolve(metadata_json(record->record, rid));
      });
    });
  });

  // The record is looked up now, on the main thread; the work that waits runs elsewhere.
  auto start_download = [updater, rt, r](Call& call, bool then_install) {
    auto rid = call.args.required<uint32_t>("rid");
    auto channel = call.channel(call.args.required<bridge::ChannelRef>("onEvent"));
    DownloadOptions options = read_download_options(call.args);
    auto record = call.resources.get<UpdateResource>(rid);
    // An unknown rid is rejected here, before any work or transfer starts.
    if (!record) return call.reply.reject(bridge::ResourceTable::not_found_message(rid));
    std::string webview = call.message.webview;
    bridge::Reply reply = call.reply;
    rt->run_in_background([=] {
      auto send = [&](const nlohmann::json& message) { channel->send(message); };
      if (then_install) {
        auto done = updater->download_and_install(record->record, options, send);
        // The channel is closed whether the work succeeded or failed, and only then does the reply
        // settle.
        channel->close();
        return done ? reply.resolve(nullptr) : reply.reject(done.error());
      }
      auto bytes = updater->download(record->record, options, send);
      channel->close();
      if (!bytes) return reply.reject(bytes.error());
      // The verified bytes become a resource, and the page passes their rid to install later.
      auto resource = std::make_shared<BytesResource>(std::move(bytes).value());
      rt->run_on_main([=] { reply.resolve(r->resources(webview).add(resource)); });
    });
  };
  router.bind("plugin:updater|download",
              [start_download](Call& call) { start_download(call, false); });
  router.bind("plugin:updater|download_and_install",
              [start_download](Call& call) { start_download(call, true); });

  router.bind("plugin:updater|install", [updater, rt, r](Call& call) {
    auto update_rid = call.args.required<uint32_t>("updateRid");
    auto bytes_rid = call.args.required<uint32_t>("bytesRid");
    auto record = call.resources.get<UpdateResource>(update_rid);
    // Both rids must name resources of the right kind, or the call is rejected before anything
    // runs.
    if (!record) return call.reply.reject(bridge::ResourceTable::not_found_message(update_rid));
    auto bytes = call.resources.get<BytesResource>(bytes_rid);
    if (!bytes) return call.reply.reject(bridge::ResourceTable::not_found_message(bytes_rid));
    std::string webview = call.message.webview;
    bridge::Reply reply = call.reply;
    rt->run_in_background([=] {
      auto done = updater->install(record->record, bytes->bytes);
      if (!done) return reply.reject(done.error());
      // Installed (where the platform returns at all): the bytes are spent.
      rt->run_on_main([=] {
        r->resources(webview).close(bytes_rid);
        reply.resolve(nullptr);
      });
    });
  });
}

std::shared_ptr<const Updater> make_shell_updater(platform::App& app,
                                                  std::vector<std::string> endpoints,
                                                  std::string pubkey, std::string version,
                                                  std::string product_name,
                                                  const std::function<void(Settings&)>& adjust) {
  Settings settings;
  settings.endpoints = std::move(endpoints);
  settings.pubkey = std::move(pubkey);
  settings.current_version = std::move(version);
  settings.product_name = std::move(product_name);
  settings.app_args = own_arguments();
  InstallHooks hooks = platform_install_hooks();
  // Started from an AppImage: ask the release endpoint for that kind, whatever this build
  // was packaged as.
  if (!hooks.appimage.empty()) settings.installer_kind = InstallerKind::AppImage;
  // `adjust` runs after the defaults are filled, so it can override any of them, including the
  // AppImage choice.
  if (adjust) adjust(settings);
  platform::App* a = &app;
  // The platform's quit clean-up and the immediate exit are one step of the app, which lives
  // on the main thread; the installer has been started by then.
  hooks.pre_exit_cleanup = [] {};
  // The exit is posted to the main thread, so the background thread running install returns from
  // this hook instead of ending the process itself.
  hooks.exit_process = [a] { platform::post_to_main([a] { a->exit_now(0); }); };
  return std::make_shared<const Updater>(std::move(settings), std::move(hooks));
}

}  // namespace ruvo::updater
