/*
 * Keeps approvals in a map from (account, workspace, command) to an expiry second. Both approve
 * and consume read the clock before locking, purge expired entries under the mutex, then set or
 * erase the exact key.
 */
#include "agent/approvals.h"

namespace ruvo::server::agent {

void Approvals::drop_expired(std::int64_t now) {
  for (auto it = m_expiry.begin(); it != m_expiry.end();) {
    // An entry expiring exactly at now is dropped: one approved at 1000 is gone at 1600.
    it = it->second <= now ? m_expiry.erase(it) : std::next(it);
  }
}

void Approvals::approve(std::string_view account, std::string_view workspace,
                        std::string_view command) {
  std::int64_t now = m_now();
  std::lock_guard lock(m_mu);
  drop_expired(now);
  m_expiry[Key(account, workspace, command)] = now + m_lifetime;
}

bool Approvals::consume(std::string_view account, std::string_view workspace,
                        std::string_view command) {
  std::int64_t now = m_now();
  std::lock_guard lock(m_mu);
  drop_expired(now);
  return m_expiry.erase(Key(account, workspace, command)) == 1;
}

}  // namespace ruvo::server::agent
