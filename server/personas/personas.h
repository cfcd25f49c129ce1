#pragma once
// Personas: named agents with an emoji and instructions that a conversation can start with.
// A persona is private to its author or shared with the author's team.
#include <cstdint>
#include <optional>
#include <string>

#include "core/family.h"

namespace ruvo::server::personas {

struct Persona {
  std::string id;
  std::string name;
  std::string emoji;
  std::string instructions;
  bool shared = false;
  std::int64_t user_id = 0;
  std::int64_t created_at = 0;
};

/// Who may see and chat with a persona: its author (teams extend this to shared ones).
bool visible_to(const Persona& persona, std::int64_t user_id);

/// The persona when `user_id` may see it, else nothing (also once it is deleted).
std::optional<Persona> find_visible(store::Store& store, std::int64_t user_id,
                                    const std::string& id);

Family family();

}  // namespace ruvo::server::personas
