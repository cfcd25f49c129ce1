// POST /documents against the real binary: refusals with their sentences, and each format's
// file with its media type and attachment name.
#include <gtest/gtest.h>

#include <thread>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// Each case checks the status and that the body contains a piece of the expected sentence: no
// token gives 401, an unknown format names the allowed ones, missing or non-text content gives
// 400, truncated JSON gives 400, and 2 MiB + 1 characters of content gives 413.
TEST(Documents, RefusalsCarryTheirSentences) {
  TempDir dir;
  Backend b(dir.path);
  const std::string token = register_account(b, "doc@example.com", "correct horse 1");
  struct Case {
    std::string body;
    std::string token;
    int status;
    std::string sentence;
  } cases[] = {
      {R"({"format":"pdf","title":"t","content":"hola"})", "", 401, "Sign in"},
      {R"({"format":"odt","title":"t","content":"hola"})", token, 400, "\"docx\", \"xlsx\" or"},
      {R"({"format":"pdf","title":"t"})", token, 400, "content"},
      {R"({"format":"pdf","title":"t","content":7})", token, 400, "content"},
      {R"({"format":"pdf",)", token, 400, ""},
      {json{{"format", "pdf"}, {"title", "t"}, {"content", std::string(2 * 1024 * 1024 + 1, 'a')}}
           .dump(),
       token, 413, "too long"},
  };
  for (const auto& c : cases) {
    httplib::Headers h{{"Content-Type", "application/json"}};
    if (!c.token.empty()) {
      h.emplace("Authorization", "Bearer " + c.token);
    }
    auto r = b.request("POST", "/documents", c.body, h);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
    // An empty sentence is found in any body, so the truncated-JSON case relies only on the
    // non-empty check below.
    EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.body;
    EXPECT_FALSE(r.body.empty());
  }
}

// The three formats are requested at once from separate threads. Each reply must be 200 with its
// media type, begin with its format's signature (PK for the zip-based Office files, %PDF- for
// PDF), and name an attachment.
TEST(Documents, EachFormatComesBackAsAnAttachmentWhileOthersAreGenerated) {
  TempDir dir;
  Backend b(dir.path);
  const std::string token = register_account(b, "doc@example.com", "correct horse 1");
  std::string content = "# Informe\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTexto con **negrita**.\n";
  struct Case {
    const char* format;
    const char* type;
    const char* magic;
  } cases[] = {
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "PK"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK"},
      {"pdf", "application/pdf", "%PDF-"},
  };
  // All three at once: none may wait for another or fail because another runs.
  Reply replies[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      replies[i] =
          b.post("/documents",
                 {{"format", cases[i].format}, {"title", "Plan: ¿Año 2025?"}, {"content", content}},
                 token);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int i = 0; i < 3; ++i) {
    const auto& r = replies[i];
    ASSERT_EQ(r.status, 200) << cases[i].format << ": " << r.body;
    EXPECT_EQ(r.header("Content-Type"), cases[i].type);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r.body.rfind(cases[i].magic, 0), 0u) << cases[i].format;
    std::string disposition = r.header("Content-Disposition");
    // Only the start and end of the plain name are fixed. filename* is expected to keep ¿ and ñ
    // but drop the colon and the closing question mark.
    EXPECT_EQ(disposition.rfind("attachment; filename=\"Plan ", 0), 0u) << disposition;
    EXPECT_NE(disposition.find(std::string("2025.") + cases[i].format + "\""), std::string::npos)
        << disposition;
    // httplib's client decodes %XX in header values, so the UTF-8 name reads back decoded.
    EXPECT_NE(disposition.find(std::string("filename*=UTF-8''Plan ¿Año 2025.") + cases[i].format),
              std::string::npos)
        << disposition;
  }
}

}  // namespace
}  // namespace ruvo::server::testing
