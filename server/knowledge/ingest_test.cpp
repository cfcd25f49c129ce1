/*
 * Runs uploads through the real extractor into a fresh database. A CSV under a Windows path is
 * cleaned to its base name, stored as one fragment and found by a query without the accent. Three
 * bad uploads each fail with their own failure and leave the stored document as it was. A second
 * upload under the same name replaces the first, so its old words no longer match.
 */
#include "knowledge/ingest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ruvo::server::knowledge {
namespace {

namespace fs = std::filesystem;
using extract::Failure;

TEST(Ingest, UploadsGoThroughTheRealExtractorIntoRetrieval) {
  char tmpl[] = "/tmp/ruvo-ingest-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto opened = store::Store::open(dir / "ruvo.db");
    ASSERT_TRUE(opened.ok());
    auto& db = *opened.value();
    ASSERT_TRUE(db.exec("CREATE TABLE users (id INTEGER PRIMARY KEY)").ok());
    ASSERT_TRUE(db.exec("INSERT INTO users(id) VALUES (1)").ok());
    ASSERT_TRUE(db.migrate("knowledge", migrations()).ok());
    ExtractRunnerOptions o;
    o.program = RUVO_EXTRACT_BIN;
    ExtractRunner runner(o);
    Scope mine{1, ""};

    std::string csv =
        "Cliente;Ciudad\nPe\xF1"
        "a;Le\xF3n\n";  // Windows-1252
    auto first = ingest_document(runner, db, mine, "C:\\tmp\\clientes.csv", csv, 10);
    ASSERT_EQ(first.failure, Failure::none);
    ASSERT_TRUE(first.store_error.empty());
    EXPECT_EQ(first.document.name, "clientes.csv");
    EXPECT_EQ(first.document.fragments, 1);
    auto hits = retrieve(db, 1, "", "¿Dónde vive Pena?");
    ASSERT_EQ(hits.value().size(), 1u);
    EXPECT_EQ(hits.value()[0].text, "Cliente;Ciudad\nPeña;León");

    // Bad files store nothing and leave the earlier upload as it was.
    for (auto [name, data, want] :
         {std::tuple{"informe.pdf", "no soy un PDF", Failure::name_mismatch},
          std::tuple{"clientes.csv", "", Failure::empty},
          std::tuple{"[]", "hola", Failure::unsupported}}) {
      EXPECT_EQ(ingest_document(runner, db, mine, name, data, 11).failure, want) << name;
    }
    auto docs = list_documents(db, mine);
    ASSERT_EQ(docs.value().size(), 1u);
    EXPECT_EQ(docs.value()[0].id, first.document.id);

    // The same name again replaces it.
    auto second =
        ingest_document(runner, db, mine, "clientes.csv", "Cliente;Ciudad\nRuiz;Vigo\n", 12);
    ASSERT_EQ(second.failure, Failure::none);
    // Pena was only in the replaced upload, so finding nothing shows the old fragments left the
    // index along with it.
    EXPECT_TRUE(retrieve(db, 1, "", "Pena").value().empty());
    EXPECT_EQ(list_documents(db, mine).value().size(), 1u);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ruvo::server::knowledge
