#pragma once
// The one table of page-callable commands. The permission set admits exactly these rows and
// the router dispatches exactly these rows, so the two can never disagree.

#include <span>
#include <string_view>

namespace ruvo::bridge {

/// One command of the bridge: the identifier as the page sends it, split into its parts.
struct CommandDef {
  std::string_view identifier;  // "plugin:<service>|<name>"
  std::string_view service;
  std::string_view name;
};

/// All rows, grouped by service.
std::span<const CommandDef> command_table();

/// The row for `identifier`, or nullptr when the table has none.
const CommandDef* find_command(std::string_view identifier);

}  // namespace ruvo::bridge
