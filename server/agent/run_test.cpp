/*
 * Tests the settings parser's defaults, accepted values and rejected values, one workspace slot at
 * a time, the shape of the model request, and when a heartbeat is due and what it carries.
 */
#include "agent/run.h"

#include <gtest/gtest.h>

namespace ruvo::server::agent {
namespace {

TEST(AgentSettings, DefaultsAndBadValues) {
  auto d = agent_settings_from({});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().command_timeout, std::chrono::seconds(120));
  EXPECT_EQ(d.value().heartbeat, std::chrono::seconds(3));
  EXPECT_TRUE(d.value().can_connect);
  auto set = agent_settings_from({{"RUVO_AGENT_COMMAND_TIMEOUT_S", "5"},
                                  {"RUVO_OFFLINE_PACE_MS", "0"},
                                  {"RUVO_WORKSPACE_CONNECT", "0"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value().command_timeout, std::chrono::seconds(5));
  EXPECT_EQ(set.value().offline_pace, std::chrono::milliseconds(0));
  EXPECT_FALSE(set.value().can_connect);
  // Each bad value is tried alone, so the error it produces must start with its own variable's
  // name.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"RUVO_AGENT_COMMAND_TIMEOUT_S", "0"},
                                                        {"RUVO_AGENT_HEARTBEAT_S", "3s"},
                                                        {"RUVO_OFFLINE_PACE_MS", "-1"},
                                                        {"RUVO_WORKSPACE_CONNECT", "yes"}}) {
    SCOPED_TRACE(name + "=" + value);
    auto bad = agent_settings_from({{name, value}});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with(name));
  }
}

TEST(RunSlots, OneRunPerWorkspace) {
  RunSlots slots;
  auto a = slots.try_begin("/w");
  ASSERT_TRUE(a);
  EXPECT_FALSE(slots.try_begin("/w"));
  EXPECT_TRUE(slots.try_begin("/other"));
  // Dropping the slot frees the workspace for the next try.
  a.reset();
  EXPECT_TRUE(slots.try_begin("/w"));
}

TEST(AgentRequest, SystemTextDialogueAndImagesOnTheLastUserMessage) {
  // The "tool" line is dropped, which leaves the system message plus three.
  auto req =
      agent_request({{"user", "hola"}, {"assistant", "dime"}, {"tool", "x"}, {"user", "mira"}},
                    {"data:image/png;base64,AA"}, "m", "proj", Isolation::Plain);
  ASSERT_EQ(req.messages.size(), 4u);
  EXPECT_EQ(req.messages[0].role, model::Role::System);
  EXPECT_NE(req.messages[0].content.find("«proj»"), std::string::npos);
  EXPECT_TRUE(req.messages[1].images.empty());
  EXPECT_EQ(req.messages[3].content, "mira");
  EXPECT_EQ(req.messages[3].images, std::vector<std::string>{"data:image/png;base64,AA"});
  EXPECT_EQ(req.model, "m");
}

TEST(Heartbeat, DueAfterASilentIntervalWithTheTimeInTheCurrentStep) {
  using namespace std::chrono;
  auto t0 = steady_clock::now();
  tools::Activity::Now act{"comando", "ejecutando: npm test", t0};
  // Only 2 s of silence since the event at 1 s, under the 3 s interval.
  EXPECT_FALSE(heartbeat_due(act, t0 + seconds(1), t0 + seconds(3), seconds(3)));
  auto h = heartbeat_due(act, t0 + seconds(1), t0 + seconds(7), seconds(3));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->elapsed_s, 7);
  EXPECT_EQ(h->phase, "comando");
  EXPECT_EQ(h->activity, "ejecutando: npm test");
}

}  // namespace
}  // namespace ruvo::server::agent
