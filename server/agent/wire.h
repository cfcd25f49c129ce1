#pragma once
// The agent family's JSON: stream events and change answers, in the field names the page reads.
#include <nlohmann/json.hpp>
#include <vector>

#include "agent/changes.h"
#include "agent/run.h"
#include "tools/loop.h"

namespace ruvo::server::agent {

/// One stream event of a run ("error" carries `error`, never `text`).
nlohmann::json event_json(const tools::Event& event);
nlohmann::json heartbeat_json(const Heartbeat& heartbeat);
nlohmann::json done_json();

nlohmann::json changes_json(const std::vector<Change>& changes);
nlohmann::json diff_json(const ChangeDiff& diff);
nlohmann::json reverted_json(const Reverted& reverted);

}  // namespace ruvo::server::agent
