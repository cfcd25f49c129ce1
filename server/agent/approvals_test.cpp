/*
 * Checks Approvals against a fake clock that the lambda reads by reference. An approval matches
 * only its exact account, workspace and command, and one consume uses it up.
 */
#include "agent/approvals.h"

#include <gtest/gtest.h>

namespace ruvo::server::agent {
namespace {

TEST(Approvals, OnceExactPerAccountAndWorkspaceForTenMinutes) {
  std::int64_t now = 1000;
  Approvals a([&] { return now; });
  a.approve("ana", "/w", "touch marca");
  EXPECT_FALSE(a.consume("ana", "/w", "touch marca "));  // exact string only
  EXPECT_FALSE(a.consume("bob", "/w", "touch marca"));
  EXPECT_FALSE(a.consume("ana", "/other", "touch marca"));
  EXPECT_TRUE(a.consume("ana", "/w", "touch marca"));
  EXPECT_FALSE(a.consume("ana", "/w", "touch marca"));  // used up

  a.approve("ana", "/w", "make");
  now += 599;
  EXPECT_TRUE(a.consume("ana", "/w", "make"));
  a.approve("ana", "/w", "make");
  // Renewed at 1599, the approval expires at 2199, which is exactly now here, and entries whose
  // expiry is at or before now are purged.
  now += 600;
  EXPECT_FALSE(a.consume("ana", "/w", "make"));  // expired
}

}  // namespace
}  // namespace ruvo::server::agent
