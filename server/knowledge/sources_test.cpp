/*
 * Checks the round trip of a sources line: planning pages from fragments, rendering the line
 * against a base URL, then stripping it or unlinking it again. It also covers texts that resemble
 * a sources line but must be left alone.
 */
#include "knowledge/sources.h"

#include <gtest/gtest.h>

namespace ruvo::server::knowledge {
namespace {

TEST(Sources, OnePagePerDocumentAndALineThatComesOffAgain) {
  std::vector<model::Fragment> given = {
      {"informe.pdf", "página 1", "a", "d1", 10},
      {"notas (v2).txt", "", "b", "d2", 11},
      {"informe.pdf", "página 3", "c", "d1", 12},
  };
  auto pages = plan_sources(given);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].document_name, "informe.pdf");
  EXPECT_EQ(pages[0].fragment_ids, (std::vector<std::int64_t>{10, 12}));
  EXPECT_EQ(pages[1].fragment_ids, (std::vector<std::int64_t>{11}));
  EXPECT_EQ(pages[0].id.size(), 32u);
  EXPECT_NE(pages[0].id, pages[1].id);
  EXPECT_NE(plan_sources(given)[0].id, pages[0].id) << "new addresses for every answer";

  // The base ends in a slash, which sources_line must drop. The name "notas (v2).txt" holds
  // parentheses, and unlinking keeps them because it looks for "](" and only then for ")".
  std::string line = sources_line(pages, "http://localhost:8000/");
  EXPECT_EQ(line, "**Fuentes:** [informe.pdf](http://localhost:8000/sources/" + pages[0].id +
                      ") [notas (v2).txt](http://localhost:8000/sources/" + pages[1].id + ")");
  std::string answer = "Respuesta.\n\nCon párrafos.";
  EXPECT_EQ(without_sources_line(answer + "\n\n" + line), answer);
  EXPECT_EQ(unlinked_sources_line(answer + "\n\n" + line),
            answer + "\n\n**Fuentes:** informe.pdf notas (v2).txt");
  EXPECT_TRUE(sources_line({}, "http://x").empty());
}

TEST(Sources, OnlyATrailingSourcesLineIsTouched) {
  // Each text fails one condition of sources_line_start, so both functions must return it
  // unchanged.
  for (const std::string text : {
           "",
           "**Fuentes:** escritas por el usuario",            // no source page
           "**Fuentes:** [x](http://h/sources/1)\n\nY sigo",  // not the last line
           "Mira **Fuentes:** [x](http://h/sources/1)",       // not at the line start
       }) {
    EXPECT_EQ(without_sources_line(text), text);
    EXPECT_EQ(unlinked_sources_line(text), text);
  }
}

}  // namespace
}  // namespace ruvo::server::knowledge
