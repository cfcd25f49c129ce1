#include "memory/select.h"

#include <gtest/gtest.h>

namespace ruvo::server::memory {
namespace {

std::vector<std::string> ids(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.id);
  }
  return out;
}

TEST(MemorySelection, AllWhileTheyFitThenRelevanceThenNewest) {
  std::vector<Item> few = {{"b", "Vivo en Madrid", 2}, {"a", "Me llamo Ana", 1}};
  EXPECT_EQ(ids(select_for_answer(few, "nada que ver")), (std::vector<std::string>{"a", "b"}));

  std::string filler(900, 'x');
  std::vector<Item> many = {
      {"old", "Antiguo: " + filler, 1},
      {"cat", "Mi gata se llama Luna " + filler, 2},
      {"mid", "Medio: " + filler, 3},
      {"new", "Reciente: " + filler, 4},
      {"pets", "Tengo una gata y un perro " + filler, 5},
  };
  // Two items share a word with the question; the rest of the budget goes to the newest.
  // What is chosen is given oldest first.
  EXPECT_EQ(ids(select_for_answer(many, "¿Qué come mi GATA?")),
            (std::vector<std::string>{"cat", "new", "pets"}));
  EXPECT_EQ(ids(select_for_answer(many, "el de la que")),
            (std::vector<std::string>{"mid", "new", "pets"}));
}

}  // namespace
}  // namespace ruvo::server::memory
