#pragma once
// The coding agent's tools, each working only through the confined workspace, the change log
// and the terminal's safe mode.
#include <memory>
#include <string>

#include "agent/approvals.h"
#include "agent/changes.h"
#include "agent/terminal.h"
#include "tools/loop.h"
#include "workspace/confined.h"

namespace ruvo::server::tools {

struct AgentContext {
  std::shared_ptr<const workspace::Folder> folder;
  agent::ChangeLog* changes = nullptr;
  agent::Approvals* approvals = nullptr;
  std::string account;
  agent::TerminalSettings terminal;
};

/// Most matches the search tool reports.
inline constexpr size_t k_search_cap = 100;

/// list_files, read_file, write_file, edit_file, search, run_command and update_plan.
Toolbox agent_tools(const AgentContext& context);

}  // namespace ruvo::server::tools
