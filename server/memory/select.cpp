/*
 * Chooses the memory items that fit a character budget for an answer. If all of them fit, they are
 * returned sorted oldest first. Otherwise each item is scored by how many of its distinct non-stop
 * folded words appear in the question, ranked by score and then newest first, and taken greedily
 * while room remains. The chosen items are always re-sorted oldest first.
 */
#include "memory/select.h"

#include <algorithm>
#include <set>

#include "knowledge/chunker.h"
#include "store/fts_query.h"

namespace ruvo::server::memory {
namespace {

std::set<std::string> content_words(std::string_view text) {
  std::set<std::string> out;
  for (const auto& w : store::fts_words(text)) {
    if (!store::is_stop_word(w)) {
      out.insert(store::fold_word(w));
    }
  }
  return out;
}

void oldest_first(std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.created_at < b.created_at; });
}

}  // namespace

std::vector<Item> select_for_answer(std::vector<Item> items, std::string_view question,
                                    size_t budget) {
  size_t total = 0;
  for (const auto& i : items) {
    total += knowledge::count_chars(i.content);
  }
  if (total <= budget) {
    oldest_first(items);
    return items;
  }
  auto asked = content_words(question);
  struct Scored {
    size_t shared;
    Item item;
  };
  std::vector<Scored> scored;
  for (auto& i : items) {
    size_t shared = 0;
    // content_words returns a set, so a word repeated in an item counts once.
    for (const auto& w : content_words(i.content)) {
      shared += asked.count(w);
    }
    scored.push_back({shared, std::move(i)});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return a.shared != b.shared ? a.shared > b.shared : a.item.created_at > b.item.created_at;
  });
  std::vector<Item> chosen;
  size_t used = 0;
  for (auto& s : scored) {
    size_t n = knowledge::count_chars(s.item.content);
    // The fill is greedy: an item that does not fit is skipped, and a later, smaller one can still
    // use the room. With a budget of 3000 and items of about 920 characters, three fit.
    if (used + n <= budget) {
      used += n;
      chosen.push_back(std::move(s.item));
    }
  }
  oldest_first(chosen);
  return chosen;
}

}  // namespace ruvo::server::memory
