/*
 * Tests the body readers and column writers through http::FieldReader: one table of bodies with
 * the exact sentence each must be refused with, and one test that absent fields stay unset and
 * that defaults reach the stored columns.
 */
#include "sessions/wire.h"

#include <gtest/gtest.h>

#include <functional>

namespace ruvo::server::sessions {
namespace {

using nlohmann::json;

// Each case names one reader, and an empty error means the body must be accepted. The cases pin
// that errors inside list items carry the field path, that a non-text rating gets the rating's own
// sentence rather than the generic one, and that a fractional index is refused.
TEST(SessionsWire, BodiesAreReadIntoStructsOrRefusedWithTheRoutesSentence) {
  struct Case {
    const char* body;
    std::function<void(http::FieldReader&)> read;
    std::string error;
  } cases[] = {
      {R"({"content":"hola","images":["data:image/png;base64,AA"]})",
       [](auto& f) { read_new_message(f); }, ""},
      {R"({"content":"hola","images":["https://example.com/x.png"]})",
       [](auto& f) { read_new_message(f); }, "Each image must be a data URL of an image."},
      {R"({"content":"hola","files":[{"name":"a.txt","data":"@@@"}]})",
       [](auto& f) { read_new_message(f); }, "A file's data is not valid base64."},
      {R"({"content":"hola","files":[{"name":"a.txt"}]})", [](auto& f) { read_new_message(f); },
       "The field \"files[0].data\" is required."},
      {R"({"content":"hola","files":"a.txt"})", [](auto& f) { read_new_message(f); },
       "The field \"files\" must be a list."},
      {R"({"content":5})", [](auto& f) { read_new_message(f); },
       "The field \"content\" must be text."},
      {R"({"title":7})", [](auto& f) { read_session_change(f); },
       "The title must be text of at most 500 bytes."},
      {R"({"archived":"yes"})", [](auto& f) { read_session_change(f); },
       "The field \"archived\" must be true or false."},
      {R"({"index":1.5,"content":"x"})", [](auto& f) { read_message_edit(f); },
       "The field \"index\" must be a whole number."},
      {R"({"rating":"meh"})", [](auto& f) { read_rating(f); },
       "The rating must be \"up\", \"down\" or null."},
      {R"({"rating":1})", [](auto& f) { read_rating(f); },
       "The rating must be \"up\", \"down\" or null."},
      {R"({"project_id":["p"]})", [](auto& f) { read_new_session(f); },
       "The field \"project_id\" must be text."},
  };
  for (const auto& c : cases) {
    json body = json::parse(c.body);
    http::FieldReader f(body);
    // A fresh reader for each case, so one case's refusal cannot carry into the next.
    c.read(f);
    EXPECT_EQ(f.error(), c.error) << c.body;
  }
}

TEST(SessionsWire, WhatIsAbsentStaysAbsent) {
  json body = json::parse(R"({"pinned":true,"rating":null})");
  http::FieldReader f(body);
  SessionChange change = read_session_change(f);
  EXPECT_FALSE(change.title.has_value());
  EXPECT_EQ(change.pinned, std::optional<bool>(true));
  EXPECT_FALSE(change.archived.has_value());
  // The same reader is reused here: a null rating reads as no rating without any error, so f stays
  // ok.
  EXPECT_FALSE(read_rating(f).has_value());
  EXPECT_TRUE(f.ok());

  // A file without a name keeps the page's default one, and goes to its column whole.
  json message = json::parse(R"({"content":"","files":[{"data":"aG9sYQ=="}]})");
  http::FieldReader m(message);
  NewMessage read = read_new_message(m);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(json::parse(files_column(read.files)),
            json::parse(R"([{"name":"archivo","data":"aG9sYQ=="}])"));
  EXPECT_EQ(images_column(read.images), "[]");
}

}  // namespace
}  // namespace ruvo::server::sessions
