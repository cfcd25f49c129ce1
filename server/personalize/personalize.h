#pragma once
// Custom instructions and response style of each user (/personalize), and the system-prompt
// text they turn into, for the model providers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/family.h"

namespace ruvo::server::personalize {

/// A response style the user can pick: the label the page shows and the instruction the
/// model receives.
struct Style {
  std::string_view id;
  std::string_view label;
  std::string_view instruction;
};

/// The styles in the order the page shows them; the first ("normal") is the default.
const std::vector<Style>& styles();

/// The user's saved settings ("normal" and empty instructions when never saved).
struct Settings {
  std::string custom_instructions;
  std::string style = "normal";
};
Settings load(Services& services, std::int64_t user_id);

/// What a conversation should prepend as system text for this user ("" when nothing).
std::string system_prompt(const Settings& settings);

Family family();

}  // namespace ruvo::server::personalize
