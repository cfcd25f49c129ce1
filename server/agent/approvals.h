#pragma once
// One-time approvals of blocked terminal commands. An approval is for one exact command
// string, one account and one workspace, lasts ten minutes and is used up by the first run
// that matches. Kept in memory only: a restart forgets them, which errs on the safe side.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace ruvo::server::agent {

class Approvals {
 public:
  /// `now` gives seconds since the epoch (the server's clock; a fake one in tests).
  explicit Approvals(std::function<std::int64_t()> now,
                     std::chrono::seconds lifetime = std::chrono::minutes(10))
      : m_now(std::move(now)), m_lifetime(lifetime.count()) {}

  /// Allows `command` once for this account and workspace (approving again renews it). The
/// workspace is named by its folder's path as `workspace::Folder::path()` holds it, the same
/// key the agent's run_command tool uses.
  void approve(std::string_view account, std::string_view workspace, std::string_view command);

  /// True, and forgets the approval, when one matches exactly and has not expired.
  bool consume(std::string_view account, std::string_view workspace, std::string_view command);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  void drop_expired(std::int64_t now);
  std::function<std::int64_t()> m_now;
  std::int64_t m_lifetime;
  std::mutex m_mu;
  std::map<Key, std::int64_t> m_expiry;
};

}  // namespace ruvo::server::agent
