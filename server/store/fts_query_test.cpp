/*
 * Checks the FTS5 expression builders against a real fts5 table opened through Store, so each
 * built expression must both parse and select the expected rows. Pure string checks cover stop
 * words, case-folded duplicates and the word cap. Each FtsTable test gets a fresh temporary
 * directory and database, created in SetUp and removed in TearDown.
 */
#include "store/fts_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "store/store.h"

namespace ruvo::server::store {
namespace {

// A real FTS5 table with the tokenizer the server uses, holding a few short rows.
class FtsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/ruvo-fts-XXXXXX";
    m_dir = mkdtemp(tmpl);
    auto s = Store::open(m_dir / "db");
    ASSERT_TRUE(s.ok()) << s.error();
    m_store = std::move(s.value());
    // remove_diacritics 2 lets "cafe" find "café" and "ano" find "año", which the CAFE and ANO
    // cases below rely on.
    ASSERT_TRUE(m_store
                    ->exec("CREATE VIRTUAL TABLE t USING fts5(content, tokenize = "
                           "'unicode61 remove_diacritics 2')")
                    .ok());
    for (const char* row :
         {"near the river bank", "or else the murciélago flies", "precio del café en Perú",
          "star wars minus one", "año nuevo en la ciudad", "the quote said nothing"}) {
      ASSERT_TRUE(m_store->exec("INSERT INTO t(content) VALUES (?)", {std::string(row)}).ok());
    }
  }
  void TearDown() override {
    // The store is released before the directory is removed, so its database files are closed when
    // they are deleted.
    m_store.reset();
    std::filesystem::remove_all(m_dir);
  }
  // The rows an expression matches; a syntax error fails the test.
  std::set<std::string> matches(const std::string& expr) {
    // The expression is bound as a parameter, so only FTS5 parses it; a syntax error comes back as
    // a failed result, not an exception. The set ignores the rank order.
    auto rows = m_store->query("SELECT content FROM t WHERE t MATCH ? ORDER BY rank", {expr});
    EXPECT_TRUE(rows.ok()) << "expression " << expr << ": " << rows.error();
    std::set<std::string> out;
    if (rows.ok()) {
      for (const auto& r : rows.value()) {
        out.insert(r.text(0));
      }
    }
    return out;
  }
  std::filesystem::path m_dir;
  std::unique_ptr<Store> m_store;
};

TEST_F(FtsTable, HostileTextsStayPlainWordsInBothForms) {
  struct Case {
    std::string text;
    std::set<std::string> any;  // what the OR form finds
  };
  // Each text mixes FTS5 operators, quotes, column filters and stray bytes with plain words. The
  // seventh has no word at all, so its OR form must be the empty string.
  const Case cases[] = {
      {"\"murciélago", {"or else the murciélago flies"}},
      {"NEAR(river bank)", {"near the river bank"}},
      {"star* -wars", {"star wars minus one"}},
      {"café OR nothing", {"precio del café en Perú", "the quote said nothing"}},
      {"content:quote", {"the quote said nothing"}},
      {"AND NOT ^río {bank} (x", {"near the river bank"}},
      {"\"\"\" ) ( * : ^ -", {}},
      {"¿Qué precio tiene el CAFE?", {"precio del café en Perú"}},
      {"ANO", {"año nuevo en la ciudad"}},
      {"🙂 murcielago\x01\xff", {"or else the murciélago flies"}},
  };
  for (const auto& c : cases) {
    std::string any = fts_match_any(c.text);
    if (c.any.empty()) {
      EXPECT_EQ(any, "") << c.text;
    } else {
      EXPECT_EQ(matches(any), c.any) << c.text << " → " << any;
    }
    // The AND form must always be valid FTS5 too, whatever it finds.
    std::string all = fts_match_all(c.text);
    // The AND form is empty only when the text has no word; an empty string is never sent to FTS5.
    if (!all.empty()) {
      matches(all);
    }
  }
}

TEST_F(FtsTable, AllFormNeedsEveryWordAndPrefixesTheLast) {
  // "caf" is the last word, so it is matched as a prefix and finds "café". "precio river" finds
  // nothing because no single row holds both words.
  EXPECT_EQ(matches(fts_match_all("precio caf")), std::set<std::string>{"precio del café en Perú"});
  EXPECT_EQ(matches(fts_match_all("precio river")), std::set<std::string>{});
  // The comma only splits words; only the last word gets the '*' prefix marker.
  EXPECT_EQ(fts_match_all("hola, mundo"), "\"hola\" \"mundo\"*");
  EXPECT_EQ(fts_match_all(" ¿? "), "");
}

TEST(FtsQuery, StopWordsAloneGiveNoExpression) {
  for (const char* text : {"¿Qué es lo que hay?", "What is it that you are", "Y EL DE LA",
                           "Él está aquí, también", ""}) {
    EXPECT_EQ(fts_match_any(text), "") << text;
  }
  EXPECT_TRUE(is_stop_word("TAMBIÉN"));
  EXPECT_FALSE(is_stop_word("murciélago"));
}

TEST(FtsQuery, AnyFormKeepsEachWordOnceAndIsBounded) {
  // Folding makes Perú, peru and PERÚ one word, and the first spelling seen is the one kept.
  EXPECT_EQ(fts_match_any("Perú peru PERÚ lima"), "\"Perú\" OR \"lima\"");
  std::string many;
  for (int i = 0; i < 500; ++i) {
    many += "w" + std::to_string(i) + " ";
  }
  // fts_words drops the quotes, so each kept word and each OR count as words: 10 + 9 = 19.
  auto words = fts_words(fts_match_any(many, 10));
  EXPECT_EQ(words.size(), 10 + 9u);  // ten words and the nine ORs between them
}

}  // namespace
}  // namespace ruvo::server::store
