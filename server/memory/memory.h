#pragma once
// Memory items: short facts the assistant keeps about a user, listed, forgotten and imported
// by the user, and collected after answers (memory/collector.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/family.h"
#include "core/result.h"
#include "memory/select.h"

namespace ruvo::server::memory {

inline constexpr size_t k_max_item_chars = 1000;

/// The user's items, oldest first.
Result<std::vector<Item>> list_items(store::Store& store, std::int64_t user_id);

/// What makes two items the same: case, accents, blanks and punctuation ignored.
std::string item_key(std::string_view content);

/// Adds one item (trimmed; the caller has checked its length). An item the user already has
/// (by item_key) is not added again: false then, and no error.
Result<bool> add_item(store::Store& store, std::int64_t user_id, std::string_view content);

Family family();

}  // namespace ruvo::server::memory
