/*
 * Tests the knowledge store end to end on a database file in a fresh temporary directory. Each
 * test migrates the knowledge schema on top of a minimal users table. It adds documents through a
 * helper that labels fragments as pages and advances a clock, then checks what retrieval returns
 * for a given account and project. The checks cover account and project scope, accent- and
 * case-blind matching, stop-word queries, ranking and the character budget, replacement by name,
 * removal, and agreement between the fragments table and its full-text index. Name cleaning and
 * follow-up query text are pure functions, tested without a database.
 */
#include "knowledge/documents.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ruvo::server::knowledge {
namespace {

namespace fs = std::filesystem;

// A real database file with the knowledge schema and two accounts.
class Documents : public ::testing::Test {
 protected:
  // mkdtemp fills the XXXXXX in place, so the template must be a writable array. Accounts 1 and 2
  // are inserted before the migration runs, and every scope used below refers to one of them.
  void SetUp() override {
    char tmpl[] = "/tmp/ruvo-knowledge-XXXXXX";
    m_dir = mkdtemp(tmpl);
    auto s = store::Store::open(m_dir / "ruvo.db");
    ASSERT_TRUE(s.ok()) << s.error();
    db = std::move(s.value());
    ASSERT_TRUE(db->exec("CREATE TABLE users (id INTEGER PRIMARY KEY)").ok());
    ASSERT_TRUE(db->exec("INSERT INTO users(id) VALUES (1), (2)").ok());
    auto m = db->migrate("knowledge", migrations());
    ASSERT_TRUE(m.ok()) << m.error();
  }
  // The store is released first so the database file is closed before its directory is removed.
  void TearDown() override {
    db.reset();
    fs::remove_all(m_dir);
  }

  // Each text becomes one chunk labelled "p. 1", "p. 2" and so on. The clock is pre-incremented,
  // so successive calls get 1001, 1002, and so on. The size is fixed at 1234. A failed add marks
  // the test failed but returns an empty DocumentInfo so the test can go on.
  DocumentInfo add(const Scope& scope, const std::string& name,
                   const std::vector<std::string>& texts) {
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < texts.size(); ++i) {
      chunks.push_back({"p. " + std::to_string(i + 1), texts[i]});
    }
    auto d = add_document(*db, scope, name, 1234, chunks, ++m_clock);
    EXPECT_TRUE(d.ok()) << d.error();
    return d.ok() ? d.value() : DocumentInfo{};
  }

  // Flattens each hit into "document|label|text" so whole results compare as strings, in the order
  // retrieve returns them.
  std::vector<std::string> found(std::int64_t user, const std::string& project,
                                 const std::string& query, const RetrievalOptions& o = {}) {
    auto r = retrieve(*db, user, project, query, o);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    for (const auto& f : r.value()) {
      out.push_back(f.document_name + "|" + f.label + "|" + f.text);
    }
    return out;
  }

  // The index agrees with the fragments table (no row left behind or missing).
  void expect_index_sound() {
    // This special insert asks the full-text index to run its own integrity check, which fails if
    // the index and its content disagree.
    auto check = db->exec(
        "INSERT INTO knowledge_fragments_fts(knowledge_fragments_fts) VALUES ('integrity-check')");
    EXPECT_TRUE(check.ok()) << check.error();
    // The number of fragment rows must equal the sum of the per-document fragment counts, so rows
    // left behind by a removal, or a count out of step, show up here.
    auto counts = db->query(
        "SELECT (SELECT COUNT(*) FROM knowledge_fragments), "
        "(SELECT SUM(fragments) FROM knowledge_documents)");
    EXPECT_EQ(counts.value()[0].integer(0), counts.value()[0].integer(1));
  }

  std::unique_ptr<store::Store> db;

 private:
  fs::path m_dir;
  std::int64_t m_clock = 1000;
};

// Account 1 with no project sees only its project-less document, even for an upper-case question
// without the accent. Inside p1 it also sees p1's file but not p2's. Account 2 sees only its own
// document, even when it names p1.
TEST_F(Documents, RetrievalFollowsScopeAndIgnoresAccents) {
  add({1, ""}, "cuevas.pdf", {"El murciélago duerme de día.", "Nada que ver aquí."});
  add({1, "p1"}, "plan.docx", {"El murciélago del proyecto uno."});
  add({1, "p2"}, "otro.docx", {"El murciélago del proyecto dos."});
  add({2, ""}, "ajeno.pdf", {"El murciélago de otra cuenta."});

  EXPECT_EQ(found(1, "", "¿Dónde duerme el MURCIELAGO?"),
            std::vector<std::string>{"cuevas.pdf|p. 1|El murciélago duerme de día."});
  // Sorted, because the order among equally matching fragments is not what this check is about.
  auto in_project = found(1, "p1", "murcielago");
  std::sort(in_project.begin(), in_project.end());
  EXPECT_EQ(in_project,
            (std::vector<std::string>{"cuevas.pdf|p. 1|El murciélago duerme de día.",
                                      "plan.docx|p. 1|El murciélago del proyecto uno."}));
  EXPECT_EQ(found(2, "p1", "murciélago"),
            std::vector<std::string>{"ajeno.pdf|p. 1|El murciélago de otra cuenta."});
  // Only stop words: nothing, though every fragment holds them.
  EXPECT_TRUE(found(1, "p1", "¿Qué es el de la que?").empty());
  EXPECT_TRUE(found(1, "", "ornitorrinco").empty());
}

// Ten fragments of 1,309 characters hold the term once each. One short fragment holds it four
// times, so it must rank first.
TEST_F(Documents, RetrievalRanksAndKeepsWithinItsBudget) {
  std::string filler(1300, 'x');
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) {
    texts.push_back("tarifa " + filler + " " + std::to_string(i));
  }
  texts.push_back("tarifa tarifa tarifa: la tarifa plana");
  add({1, ""}, "precios.pdf", texts);
  auto got = found(1, "", "la tarifa");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "precios.pdf|p. 11|tarifa tarifa tarifa: la tarifa plana");
  size_t chars = 0;
  for (const auto& g : got) {
    // Skips "document|label|" by finding the second bar, so only fragment text counts toward the
    // budget.
    chars += count_chars(g.substr(g.find('|', g.find('|') + 1) + 1));
  }
  EXPECT_LE(chars, 6000u);
  // 37 + 4 × 1,309 = 5,273 fits within 6,000, but a fifth long fragment would bring the total to
  // 6,582.
  EXPECT_EQ(got.size(), 5u);  // the short one and four of 1,300 fit in 6,000

  // Ten short matching fragments would all fit in the character budget, yet the result stops at
  // six.
  std::vector<std::string> shorts(10, "cuota mensual");
  add({1, ""}, "cuotas.pdf", shorts);
  EXPECT_EQ(found(1, "", "cuota").size(), 6u);
}

// A second informe.pdf in the same scope gets a new id and leaves only itself listed, with two
// fragments. The same name in project p1 is a separate document, and the old text's word no longer
// matches in the account's own scope.
TEST_F(Documents, SameNameReplacesInOneStepAndRemovalCleansTheIndex) {
  auto first = add({1, ""}, "informe.pdf", {"versión antigua con ornitorrinco"});
  auto second = add({1, ""}, "informe.pdf", {"versión nueva con equidna", "y otra página"});
  add({1, "p1"}, "informe.pdf", {"el del proyecto, con ornitorrinco"});
  auto docs = list_documents(*db, {1, ""});
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs.value().size(), 1u);
  EXPECT_EQ(docs.value()[0].id, second.id);
  EXPECT_EQ(docs.value()[0].fragments, 2);
  EXPECT_NE(first.id, second.id);
  EXPECT_TRUE(found(1, "", "ornitorrinco").empty());
  EXPECT_EQ(found(1, "", "equidna").size(), 1u);
  expect_index_sound();

  // Another account cannot remove it; the owner can, with its fragments and index rows.
  EXPECT_FALSE(remove_document(*db, {2, ""}, second.id).value());
  EXPECT_FALSE(remove_document(*db, {1, "p1"}, second.id).value());
  EXPECT_TRUE(remove_document(*db, {1, ""}, second.id).value());
  EXPECT_TRUE(found(1, "", "equidna").empty());
  expect_index_sound();

  // remove_project_documents takes a Db and runs here inside a transaction, clearing every
  // document of p1 for any account.
  auto gone = db->transaction([](store::Db& d) { return remove_project_documents(d, "p1"); });
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(found(1, "p1", "ornitorrinco").empty());
  EXPECT_TRUE(list_documents(*db, {1, "p1"}).value().empty());
  expect_index_sound();
}

// The cases cover path stripping for both separator kinds, removal of markup and
// direction-override characters, control characters and invalid UTF-8, trimming of spaces and
// leading dots, and an all-separator name. The last two cases test the 255-byte cap: 300 bytes are
// cut to 255, while 254 bytes plus a two-byte character drop that character rather than split it.
TEST(DocumentNames, AreCleanedIntoLabels) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"informe final (1).pdf", "informe final (1).pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\ana\\Año 2024.xlsx", "Año 2024.xlsx"},
      {"[clic](x).pdf", "clic(x).pdf"},
      {"<script>.txt", "script.txt"},
      {"fac\u202Etxt.exe", "factxt.exe"},
      {"a\nb\tc\x7f.md", "abc.md"},
      {"bad\xff\xfe utf.csv", "bad utf.csv"},
      {"  ..oculto.txt ", "oculto.txt"},
      {"///", ""},
      {std::string(300, 'n') + "ñ.pdf", std::string(255, 'n')},
      {std::string(254, 'n') + "ñ", std::string(254, 'n')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_document_name(c.in), c.want) << c.in;
  }
}

// A short follow-up gets the previous question appended on a new line. A longer request stands
// alone, and an empty previous question adds nothing.
TEST(RetrievalText, AShortFollowUpBringsThePreviousQuestion) {
  EXPECT_EQ(retrieval_text("¿Y en 2023?", "¿Cuál fue la facturación de Acme?"),
            "¿Y en 2023?\n¿Cuál fue la facturación de Acme?");
  EXPECT_EQ(retrieval_text("Resume la facturación anual de Acme", "¿Hola?"),
            "Resume la facturación anual de Acme");
  EXPECT_EQ(retrieval_text("¿y eso?", ""), "¿y eso?");
}

}  // namespace
}  // namespace ruvo::server::knowledge
