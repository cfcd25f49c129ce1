/*
 * Tests FieldReader against parsed JSON bodies. One table pairs a body and a read with the
 * sentence the reader must keep. A second test reads nested values and checks that later problems
 * leave the first one in place. Each case builds a fresh reader, so problems never carry over
 * between rows.
 */
#include "http/response.h"

#include <gtest/gtest.h>

#include <functional>

namespace ruvo::server::http {
namespace {

using nlohmann::json;

// Each row reads only what its lambda asks for; an empty expected error means every read
// succeeded, as with {"n":3} inside [0, 10] or an absent optional integer falling back to 4.
TEST(FieldReader, EachKindRefusesTheWrongShapeWithItsSentence) {
  struct Case {
    const char* body;
    std::function<void(FieldReader&)> read;
    std::string error;  // "" when the body is fine
  } cases[] = {
      {R"({"n":3})", [](FieldReader& f) { f.integer("n", 0, 10); }, ""},
      {R"({"n":true})", [](FieldReader& f) { f.integer("n", 0, 10); },
       "The field \"n\" must be a whole number."},
      {R"({"n":1.5})", [](FieldReader& f) { f.integer("n", 0, 10); },
       "The field \"n\" must be a whole number."},
      {R"({"n":18446744073709551615})", [](FieldReader& f) { f.integer("n", 0, 10); },
       "The field \"n\" must be a whole number."},
      {R"({"n":11})", [](FieldReader& f) { f.integer("n", 0, 10); },
       "The field \"n\" must be between 0 and 10."},
      {R"({})", [](FieldReader& f) { f.optional_integer("n", 4, 0, 10); }, ""},
      {R"({"b":1})", [](FieldReader& f) { f.boolean("b"); },
       "The field \"b\" must be true or false."},
      {R"({"b":null})", [](FieldReader& f) { f.optional_boolean("b"); }, ""},
      {R"({"l":["a",2]})", [](FieldReader& f) { f.text_list("l", 5); },
       "The field \"l\" must be a list of texts of at most 10000 characters."},
      {R"({"l":["a","b","c"]})", [](FieldReader& f) { f.text_list("l", 2); },
       "The field \"l\" has too many entries (at most 2)."},
      {R"({"o":{"t":5}})", [](FieldReader& f) { f.object("o").text("t"); },
       "The field \"o.t\" must be text."},
      {R"({"o":[]})", [](FieldReader& f) { f.object("o").text("t"); },
       "The field \"o\" must be an object."},
      {R"({})", [](FieldReader& f) { f.object("o", true); }, "The field \"o\" is required."},
      {R"({"t":null})", [](FieldReader& f) { f.maybe_text("t", 3); }, ""},
      {R"({"t":"long"})", [](FieldReader& f) { f.maybe_text("t", 3); },
       "The field \"t\" is too long (at most 3 characters)."},
      {R"({"t":7})", [](FieldReader& f) { f.maybe_text("t", 3, "A short title, please."); },
       "A short title, please."},
      {R"({"l":{}})", [](FieldReader& f) { f.objects("l", 3); },
       "The field \"l\" must be a list."},
      {R"({"l":[{},1]})", [](FieldReader& f) { f.objects("l", 3); },
       "The field \"l\" must be a list of objects."},
      {R"({"l":[{"d":"x"},{"d":2}]})",
       [](FieldReader& f) {
         // The second list entry fails, so the expected name carries its index counted from zero:
         // "l[1].d".
         for (auto& item : f.objects("l", 3)) {
           item.text("d");
         }
       },
       "The field \"l[1].d\" must be text."},
  };
  // json::parse throws on malformed text, so every row's body must be valid JSON; the reader keeps
  // a reference to body, which lives until the end of the loop iteration.
  for (const auto& c : cases) {
    json body = json::parse(c.body);
    FieldReader f(body);
    c.read(f);
    // Streaming c.body names the failing row in the test output.
    EXPECT_EQ(f.error(), c.error) << c.body;
  }
}

TEST(FieldReader, NestedValuesAndTheFirstProblemWins) {
  json body = json::parse(R"({"o":{"t":"hola","n":7,"on":true},"l":["x","y"],"bad":1})");
  FieldReader f(body);
  // The nested reader shares f's problem sentence, so a failure inside "o" would also make f.ok()
  // false; here every read succeeds.
  auto inner = f.object("o");
  EXPECT_EQ(inner.text("t"), "hola");
  EXPECT_EQ(inner.integer("n", 0, 9), 7);
  EXPECT_EQ(inner.optional_boolean("on"), std::optional<bool>(true));
  EXPECT_EQ(f.text_list("l", 3), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(f.ok());
  // "bad" holds a number, so this notes the first problem; the absent required "missing" and the
  // refuse() sentence that follow leave it unchanged.
  f.text("bad");
  f.text("missing");
  f.refuse("A rule of the route.");
  EXPECT_EQ(f.error(), "The field \"bad\" must be text.");
}

}  // namespace
}  // namespace ruvo::server::http
