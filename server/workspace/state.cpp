/*
 * Decides which folder the agent works in and remembers that choice across restarts.
 * check_connect_path validates a requested folder, and open() creates the state, migrates the
 * store and reopens any remembered folder that still passes the same check. connect() and
 * disconnect() first update the database and only then change the in-memory folder under the
 * mutex. current() hands out the attached folder or, with none attached, the data folder's
 * `workspace` subfolder. The store, data folder, home and connecting mode are fixed at
 * construction, and the mutex guards only the attached folder.
 */
#include "workspace/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/log.h"

namespace ruvo::server::workspace {
namespace {

// The CHECK keeps the table to a single row with id 1, which connect() upserts and disconnect()
// deletes.
constexpr store::Migration k_migrations[] = {
    {"001_attached",
     "CREATE TABLE workspace_attached (id INTEGER PRIMARY KEY CHECK (id = 1), path TEXT NOT "
     "NULL);"},
};

// Resolves links and dots through realpath. When that fails, for example for a missing path, it
// falls back to purely lexical normalisation.
std::string real(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) {
    return p.lexically_normal().string();
  }
  return buf;
}

// Appending "/" before the prefix test keeps "/srv/data2" from counting as inside "/srv/data";
// equal strings count as inside.
bool inside_or_same(const std::string& child, const std::string& parent) {
  if (child == parent) {
    return true;
  }
  std::string prefix = parent.ends_with('/') ? parent : parent + "/";
  return child.starts_with(prefix);
}

// Strips trailing slashes and returns the last component: "/home/u/proj/" gives "proj", while "/"
// stays "/".
std::string display_name(const std::filesystem::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

// The steps run in a fixed order: reject empty or NUL input, expand "~", require an absolute path,
// then require a readable, existing folder. stat follows links. The "/" and data-folder checks run
// on the resolved path, but the caller gets back the expanded, unresolved path; with home "/h",
// "~/proj" gives "/h/proj".
FsResult<std::filesystem::path> check_connect_path(std::string_view input,
                                                   const std::filesystem::path& home,
                                                   const std::filesystem::path& data_dir) {
  std::string text(input);
  if (text.find('\0') != std::string::npos || text.empty()) {
    return FsError{FsErrorKind::BadPath, "Indica la ruta de una carpeta."};
  }
  // Only a bare "~" or a "~/" prefix is expanded; "~user" is left as is and then fails the
  // absolute check.
  if (text == "~" || text.starts_with("~/")) {
    if (home.empty()) {
      return FsError{FsErrorKind::BadPath, "No se conoce la carpeta personal para expandir «~»."};
    }
    text = home.string() + text.substr(1);
  }
  std::filesystem::path path(text);
  if (!path.is_absolute()) {
    return FsError{FsErrorKind::BadPath, "La ruta debe ser absoluta: " + std::string(input)};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return FsError{FsErrorKind::NotFound, "No existe la carpeta " + text + "."};
  }
  if (!S_ISDIR(st.st_mode)) {
    return FsError{FsErrorKind::WrongType, text + " no es una carpeta."};
  }
  if (::access(path.c_str(), R_OK | X_OK) != 0) {
    return FsError{FsErrorKind::Refused, "No se puede leer la carpeta " + text + "."};
  }
  // Resolving first means a link or ".." spelling of "/" or of the data folder cannot slip past
  // the two checks below.
  std::string resolved = real(path);
  if (resolved == "/") {
    return FsError{FsErrorKind::Refused, "No se puede conectar la raíz del sistema."};
  }
  if (!data_dir.empty() && inside_or_same(resolved, real(data_dir))) {
    return FsError{FsErrorKind::Refused,
                   "No se puede conectar la carpeta de datos de ruvo: " + text + "."};
  }
  return path;
}

FsResult<std::unique_ptr<WorkspaceState>> WorkspaceState::open(store::Store* store,
                                                               std::filesystem::path data_dir,
                                                               std::filesystem::path home,
                                                               Connecting connecting) {
  std::unique_ptr<WorkspaceState> state(
      new WorkspaceState(store, std::move(data_dir), std::move(home), connecting));
  // Without a store there is nothing to migrate or reopen, so the attachment lives only in memory.
  if (store == nullptr) {
    return state;
  }
  if (auto m = store->migrate("workspace", k_migrations); !m) {
    return FsError{FsErrorKind::Io, m.error()};
  }
  auto rows = store->query("SELECT path FROM workspace_attached WHERE id = 1");
  // A stored row is ignored while connecting is disabled, but it stays in the table.
  if (rows && !rows.value().empty() && connecting == Connecting::Allowed) {
    std::string path = rows.value()[0].text(0);
    auto checked = check_connect_path(path, state->m_home, state->m_data_dir);
    // A failed check takes the same logging path as a failed open.
    auto folder = checked ? Folder::open(checked.value()) : checked.error();
    if (folder) {
      state->m_attached = folder.value();
    } else {
      // Kept in the database: the folder may come back (an unmounted disk).
      log_line("[workspace] no se pudo reabrir " + path + ": " + folder.error().message);
    }
  }
  return state;
}

StateView WorkspaceState::view() const {
  std::lock_guard lock(m_mu);
  StateView v;
  // Connecting is offered only when allowed and when confinement_available() agrees.
  v.can_connect = m_connecting == Connecting::Allowed && confinement_available();
  if (m_attached) {
    v.connected = true;
    v.path = m_attached->path().string();
    v.name = display_name(m_attached->path());
  }
  return v;
}

FsResult<Done> WorkspaceState::connect(std::string_view input) {
  // Checked first, so a disabled server refuses before looking at the path.
  if (m_connecting != Connecting::Allowed) {
    return FsError{FsErrorKind::Refused, "Este servidor no permite conectar carpetas."};
  }
  auto checked = check_connect_path(input, m_home, m_data_dir);
  if (!checked) {
    return checked.error();
  }
  auto folder = Folder::open(checked.value());
  if (!folder) {
    return folder.error();
  }
  // The row is saved before the in-memory swap, so a failed save leaves the previous attachment in
  // place.
  if (m_store != nullptr) {
    auto saved = m_store->exec(
        "INSERT INTO workspace_attached (id, path) VALUES (1, ?) "
        "ON CONFLICT (id) DO UPDATE SET path = excluded.path",
        {checked.value().string()});
    if (!saved) {
      return FsError{FsErrorKind::Io, saved.error()};
    }
  }
  // The lock covers only the assignment; the checks, the open and the database write run unlocked.
  std::lock_guard lock(m_mu);
  m_attached = folder.value();
  return Done{};
}

FsResult<Done> WorkspaceState::disconnect() {
  // The row is deleted first; on failure the folder stays attached.
  if (m_store != nullptr) {
    auto gone = m_store->exec("DELETE FROM workspace_attached WHERE id = 1");
    if (!gone) {
      return FsError{FsErrorKind::Io, gone.error()};
    }
  }
  std::lock_guard lock(m_mu);
  m_attached.reset();
  return Done{};
}

// The shared pointer is copied under the lock, and the lock is released before any filesystem work
// on the default folder.
FsResult<std::shared_ptr<const Folder>> WorkspaceState::current() const {
  {
    std::lock_guard lock(m_mu);
    if (m_attached) {
      return m_attached;
    }
  }
  std::filesystem::path dflt = m_data_dir / "workspace";
  std::error_code ec;
  // Errors from creating the folder are ignored here; Folder::open reports a folder that is still
  // missing.
  std::filesystem::create_directories(dflt, ec);
  return Folder::open(dflt);
}

}  // namespace ruvo::server::workspace
