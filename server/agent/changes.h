#pragma once
// The log of files the agent's tools changed, so the user can see each change as a diff and
// undo it. A row is committed before the tool touches the file (so a crash mid-write still
// leaves a way back) and removed again when the write fails. Changes made by terminal
// commands are not logged: only the file tools are.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "workspace/confined.h"

namespace ruvo::server::agent {

struct Change {
  std::string id;
  std::string action;  // "create" or "edit"
  std::string path;
};

enum class ChangeErrorKind { NotFound, Conflict, Failed };
struct ChangeError {
  ChangeErrorKind kind;
  std::string message;
};
template <typename T>
using ChangeResult = std::variant<T, ChangeError>;

struct ChangeDiff {
  std::string path;
  std::string diff;  // unified hunks, from the first "@@"; empty when nothing differs
};

struct Reverted {
  std::string path;
  std::string restored;  // "restored" (previous bytes back) or "deleted" (a created file)
};

/// Unified diff of two texts, hunks only (no "---"/"+++" head): the window shows the path.
/// A last line without newline is followed by "\ No newline at end of file".
std::string unified_diff(std::string_view before, std::string_view after);

/// "a//./b/" → "a/b": one spelling per file, so rows of one file find each other.
std::string normal_path(std::string_view rel);

class ChangeLog {
 public:
  /// Applies the log's migration on `store` (which must outlive the log).
  static Result<std::unique_ptr<ChangeLog>> open(store::Store& store,
                                                 std::function<std::int64_t()> now);

  /// Writes `bytes` to `rel` as the agent, logging the change first.
  workspace::FsResult<workspace::WriteKind> write(const workspace::Folder& folder,
                                                  std::string_view account, std::string_view rel,
                                                  std::string_view bytes);

  /// The caller's live changes in this workspace, newest first.
  Result<std::vector<Change>> list(std::string_view account, const workspace::Folder& folder);

  /// The file's content before the change against the file as it is now.
  ChangeResult<ChangeDiff> diff(std::string_view account, const workspace::Folder& folder,
                                std::string_view id);

  /// Puts back the bytes and mode from before the change (or deletes a file the change
  /// created) and retires that row and every later row of the file. Refused, touching
  /// nothing, when the file no longer holds what the agent last wrote (edited by hand).
  ChangeResult<Reverted> revert(std::string_view account, const workspace::Folder& folder,
                                std::string_view id);

 private:
  ChangeLog(store::Store& store, std::function<std::int64_t()> now)
      : m_store(store), m_now(std::move(now)) {}
  store::Store& m_store;
  std::function<std::int64_t()> m_now;
  std::mutex m_mu;  // one write or revert at a time, so a check and its use agree
};

}  // namespace ruvo::server::agent
