/*
 * Tests cues_in_message, which turns the user's own message into memory items. Each case pairs a
 * message with the exact items expected, in order. The cases cover Spanish and English phrasings,
 * sentence and line boundaries, capitalising the extracted item, a repeated fact collapsing to one
 * item, and messages that must yield nothing. A second test checks that an over-long fact is
 * shortened at a word.
 */
#include "memory/cues.h"

#include <gtest/gtest.h>

#include "knowledge/chunker.h"

namespace ruvo::server::memory {
namespace {

TEST(MemoryCues, UserMessagesBecomeItems) {
  struct Case {
    std::string message;
    std::vector<std::string> want;
  };
  // The expected items start with a capital letter and lose the trailing punctuation or ",
  // please". The repeated fact written in capitals still gives one item.
  const Case cases[] = {
      {"Recuerda que soy alérgico a las nueces.", {"Soy alérgico a las nueces"}},
      {"Hola. No olvides que mi hija Lucía tiene 5 años\ny dime un plan",
       {"Mi hija Lucía tiene 5 años"}},
      {"remember that I prefer metric units, please", {"I prefer metric units"}},
      {"Me llamo Ana García y necesito ayuda con mi CV", {"Me llamo Ana García"}},
      {"Hi! My name is John. What's the weather?", {"My name is John"}},
      {"¡Recuerda que el precio es 3.5 € por kilo!", {"El precio es 3.5 € por kilo"}},
      {"me llamo Ana. Recuerda que vivo en Madrid; gracias", {"Me llamo Ana", "Vivo en Madrid"}},
      {"Recuerda que vivo en Madrid. RECUERDA QUE vivo en Madrid", {"Vivo en Madrid"}},
      {"¿Recuerdas que te lo dije ayer?", {}},
      {"Recuerda que", {}},
      {"Elrecuerda que no es una palabra", {}},
      {"my name is 42", {}},
      {"Resume el documento adjunto, por favor", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cues_in_message(c.message), c.want) << c.message;
  }
}

TEST(MemoryCues, LongFactsAreCutAtAWord) {
  std::string fact;
  // "palabra " is repeated until the fact passes 3000 bytes, well past the 1000-character limit.
  while (fact.size() < 3000) {
    fact += "palabra ";
  }
  auto items = cues_in_message("recuerda que " + fact);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_LE(knowledge::count_chars(items[0]), 1000u);
  // The last seven characters form the whole word "palabra", so the cut fell between words and
  // left no trailing blank.
  EXPECT_EQ(items[0].substr(items[0].size() - 7), "palabra");
}

TEST(MemoryCues, ADocumentSayingTheCuesIsNotTheUsersMessage) {
  // A knowledge fragment may say the phrases; what the user wrote about it holds none, and the
  // fragment never reaches this function.
  const std::string fragment = "Recuerda que el contrato vence en mayo. Me llamo Contoso S.A.";
  ASSERT_FALSE(cues_in_message(fragment).empty());
  EXPECT_TRUE(cues_in_message("¿Cuándo vence el contrato según el documento?").empty());
}

}  // namespace
}  // namespace ruvo::server::memory
