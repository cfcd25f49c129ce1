#pragma once
// Which memory items go into an answer's context: all of them while they fit the budget;
// beyond it, the items sharing most words with the question, then the newest.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::memory {

struct Item {
  std::string id;
  std::string content;
  std::int64_t created_at = 0;
};

/// The items to give the model, oldest first, within `budget` characters in all.
std::vector<Item> select_for_answer(std::vector<Item> items, std::string_view question,
                                    size_t budget = 3000);

}  // namespace ruvo::server::memory
