#pragma once
// Projects: named groups of conversations with standing instructions. Their files live with
// the knowledge family (documents scoped to the project); a project's chats keep existing
// when it goes.
#include <cstdint>
#include <optional>
#include <string>

#include "core/family.h"

namespace ruvo::server::projects {

struct Project {
  std::string id;
  std::string name;
  std::string instructions;
  std::int64_t user_id = 0;
  std::int64_t created_at = 0;
};

/// The project when `user_id` may use it, else nothing (also for another account's project).
std::optional<Project> find_visible(store::Store& store, std::int64_t user_id,
                                    const std::string& id);

/// Who may use a project: its owner (teams extend this).
bool visible_to(const Project& project, std::int64_t user_id);

Family family();

}  // namespace ruvo::server::projects
