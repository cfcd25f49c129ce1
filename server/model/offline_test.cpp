/*
 * Tests the offline provider and the base64 and text-detection helpers. Each offline_answer test
 * builds a ChatRequest with convo and checks fixed phrases in the answer. Calling it twice must
 * give identical text and thinking. The streaming test compares OfflineProvider::stream's
 * concatenated pieces with offline_answer for the same request. It also checks that a sink
 * returning false stops the stream at once.
 */
#include "model/offline.h"

#include <gtest/gtest.h>

#include "model/base64.h"

namespace ruvo::server::model {
namespace {

// Uses k_offline_model_id as the model, so each request here is addressed to the offline provider.
ChatRequest convo(std::vector<Turn> turns) { return {std::string(k_offline_model_id), turns}; }

TEST(OfflineProvider, SaysWhatItIsAndEchoesTheMessageDeterministically) {
  // Of the three turns only two are from "user", which matches the expected "Mensaje 2". The last
  // turn carries one image and no files, hence "1 imagen(es) y 0 archivo(s)".
  ChatRequest req = convo({{"user", "primero", {}, {}},
                           {"assistant", "...", {}, {}},
                           {"user", "¿Qué tiempo hace?\nsegunda línea", {"data:x"}, {}}});
  OfflineAnswer a = offline_answer(req);
  EXPECT_NE(a.text.find("No soy un modelo de lenguaje real"), std::string::npos);
  EXPECT_NE(a.text.find("Mensaje 2 de esta conversación, con 1 imagen(es) y 0 archivo(s)"),
            std::string::npos);
  // Each line of the multi-line message is expected back quoted with "> ".
  EXPECT_NE(a.text.find("> ¿Qué tiempo hace?\n> segunda línea"), std::string::npos);
  // "¿Qué", "tiempo", "hace?", "segunda" and "línea" make 5, so the newline counts as a word
  // separator.
  EXPECT_NE(a.thinking.find("El mensaje tiene 5 palabras."), std::string::npos);
  // The exact comparison fails if anything in the answer varies between calls.
  OfflineAnswer again = offline_answer(req);
  EXPECT_EQ(a.text, again.text);
  EXPECT_EQ(a.thinking, again.thinking);
}

TEST(OfflineProvider, SaysInOneLineWhatContextItWasGiven) {
  auto line_of = [](const ChatRequest& r) {
    std::string text = offline_answer(r).text;
    auto at = text.find("Contexto recibido:");
    // Cuts from the marker to the next newline. When there is no newline, find gives npos and
    // substr takes the rest of the text.
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  ChatRequest plain = convo({{"user", "hola", {}, {}}});
  // A request with no agent, memories or fragments produces no context line at all.
  EXPECT_EQ(line_of(plain), "");
  ChatRequest full = plain;
  full.context = {"Vega", 1};
  // Three fragments over two distinct files, "a.pdf" twice and "b.txt" once, which gives "3
  // fragmentos de 2 archivos".
  full.fragments = {{"a.pdf", "p. 1", "x", "d1", 1},
                    {"a.pdf", "p. 2", "y", "d1", 2},
                    {"b.txt", "", "z", "d2", 3}};
  EXPECT_EQ(line_of(full),
            "Contexto recibido: el agente «Vega», 1 recuerdo y 3 fragmentos de 2 archivos. "
            "No lo uso: solo lo indico.");
  ChatRequest memory_only = plain;
  memory_only.context.memory_items = 4;
  // With only memories the line names neither agent nor fragments, and the count takes the plural
  // form.
  EXPECT_EQ(line_of(memory_only), "Contexto recibido: 4 recuerdos. No lo uso: solo lo indico.");
}

TEST(OfflineProvider, StreamsThinkingStepsThenTextWordsAndStopsWhenAsked) {
  OfflineProvider p(std::chrono::milliseconds(0));
  ChatRequest req = convo({{"user", "hola", {}, {}}});
  std::string thinking, text;
  std::vector<PieceKind> kinds;
  auto r = p.stream(req, [&](PieceKind k, std::string_view t) {
    kinds.push_back(k);
    (k == PieceKind::Thinking ? thinking : text) += t;
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), StreamEnd::Completed);
  OfflineAnswer a = offline_answer(req);
  EXPECT_EQ(thinking, a.thinking);
  EXPECT_EQ(text, a.text);
  // Exactly three thinking pieces, more than 40 pieces in all, and every thinking piece before any
  // text piece.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PieceKind::Thinking), 3);
  EXPECT_GT(kinds.size(), 40u);
  EXPECT_TRUE(std::is_partitioned(kinds.begin(), kinds.end(),
                                  [](PieceKind k) { return k == PieceKind::Thinking; }));

  int n = 0;
  // n reaches 1 to 4 with true and 5 with false. Stopping at once leaves n at 5 and yields
  // Cancelled rather than an error.
  auto cancelled = p.stream(req, [&](PieceKind, std::string_view) { return ++n < 5; });
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value(), StreamEnd::Cancelled);
  EXPECT_EQ(n, 5);
}

TEST(Base64, DecodesWithOrWithoutPaddingAndRejectsJunk) {
  // Decoding accepts both padded and unpadded input. NUL and 0xff bytes survive a round trip, and
  // "!" is rejected.
  EXPECT_EQ(base64_decode("aG9sYQ==").value(), "hola");
  EXPECT_EQ(base64_decode("aG9sYQ").value(), "hola");
  EXPECT_EQ(base64_decode(base64_encode(std::string("\0\xff", 2))).value(),
            std::string("\0\xff", 2));
  EXPECT_FALSE(base64_decode("aG9s!!").has_value());
  // Multibyte UTF-8, emoji included, counts as text. An embedded NUL or a lone lead byte does not.
  EXPECT_TRUE(looks_like_text("ñandú 😀"));
  EXPECT_FALSE(looks_like_text(std::string("a\0b", 3)));
  EXPECT_FALSE(looks_like_text("\xc3"));
}

}  // namespace
}  // namespace ruvo::server::model
