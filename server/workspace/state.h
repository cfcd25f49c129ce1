#pragma once
// Which folder the agent works in: the attached one (remembered in SQLite and reopened at
// start) or, with nothing attached, <data dir>/workspace.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "store/store.h"
#include "workspace/confined.h"

namespace ruvo::server::workspace {

/// Whether users may attach folders of this machine (RUVO_WORKSPACE_CONNECT=0 turns it off).
enum class Connecting { Allowed, Disabled };

/// What the page is told about the workspace.
struct StateView {
  bool connected = false;
  std::string path;
  std::string name;
  bool can_connect = false;
};

/// Checks a folder the user asked to attach and returns it as it will be held: absolute, with
/// a leading "~/" expanded; it must be an existing, readable folder and neither "/" nor the
/// data folder (or anything inside it, where the server keeps its database).
FsResult<std::filesystem::path> check_connect_path(std::string_view input,
                                                   const std::filesystem::path& home,
                                                   const std::filesystem::path& data_dir);

class WorkspaceState {
 public:
  /// Reopens the folder remembered in `store` when it still opens; `store` may be null (the
  /// attachment then lives in memory only).
  static FsResult<std::unique_ptr<WorkspaceState>> open(store::Store* store,
                                                        std::filesystem::path data_dir,
                                                        std::filesystem::path home,
                                                        Connecting connecting);

  StateView view() const;
  /// Attaches a folder (see check_connect_path); remembered across restarts.
  FsResult<Done> connect(std::string_view input);
  /// Goes back to the default folder.
  FsResult<Done> disconnect();
  /// The folder to work in now (attached, else the default one, created when missing).
  FsResult<std::shared_ptr<const Folder>> current() const;

 private:
  WorkspaceState(store::Store* store, std::filesystem::path data_dir, std::filesystem::path home,
                 Connecting connecting)
      : m_store(store),
        m_data_dir(std::move(data_dir)),
        m_home(std::move(home)),
        m_connecting(connecting) {}
  store::Store* m_store;
  std::filesystem::path m_data_dir;
  std::filesystem::path m_home;
  Connecting m_connecting;
  mutable std::mutex m_mu;
  std::shared_ptr<const Folder> m_attached;
};

}  // namespace ruvo::server::workspace
