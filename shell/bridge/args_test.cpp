/*
 * Pins down the exact messages the page receives for missing and malformed arguments, plus reading
 * present values, null and long strings, by running reads through Args and capturing the ArgError
 * text.
 */
#include "args.hpp"

#include <gtest/gtest.h>

namespace ruvo::bridge {
namespace {

// Returns the ArgError message, or a marker when nothing is thrown; other exception types
// propagate and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Args, MissingAndNullRequiredKeysGiveTheMissingKeyMessage) {
  // The array, string and null inputs are not objects, so Args falls back to an empty object and
  // they give the missing-key message just like {} and an explicit null.
  for (const char* text : {R"({})", R"({"rid":null})", R"([1,2])", R"("rid")", "null"}) {
    Json j = Json::parse(text);
    Args args("close", j);
    EXPECT_EQ(error_of([&] { args.required<uint32_t>("rid"); }),
              "command close missing required key rid")
        << text;
  }
}

TEST(Args, WrongShapesGiveTheInvalidArgsMessage) {
  struct Case {
    const char* json;
    std::function<void(const Args&)> read;
    const char* message;
  } cases[] = {
      {R"({"rid":"7"})", [](const Args& a) { a.required<uint32_t>("rid"); },
       "invalid args `rid` for command `close`: invalid type: string \"7\", expected u32"},
      {R"({"rid":-1})", [](const Args& a) { a.required<uint32_t>("rid"); },
       "invalid args `rid` for command `close`: invalid type: integer `-1`, expected u32"},
      {R"({"rid":4294967296})", [](const Args& a) { a.required<uint32_t>("rid"); },
       "invalid args `rid` for command `close`: invalid type: integer `4294967296`, expected u32"},
      {R"({"rid":1.5})", [](const Args& a) { a.required<uint32_t>("rid"); },
       "invalid args `rid` for command `close`: invalid type: floating point `1.5`, expected u32"},
      {R"({"path":5})", [](const Args& a) { a.required<std::string>("path"); },
       "invalid args `path` for command `close`: invalid type: integer `5`, expected a string"},
      {R"({"multiple":"yes"})", [](const Args& a) { a.optional<bool>("multiple"); },
       "invalid args `multiple` for command `close`: invalid type: string \"yes\", expected a "
       "boolean"},
      {R"({"onEvent":"__CHANNEL__:x"})", [](const Args& a) { a.required<ChannelRef>("onEvent"); },
       "invalid args `onEvent` for command `close`: invalid type: string \"__CHANNEL__:x\", "
       "expected a channel (\"__CHANNEL__:\" followed by its id)"},
      {R"({"paths":["a",1]})",
       [](const Args& a) { a.required<std::vector<std::string>>("paths"); },
       "invalid args `paths` for command `close`: invalid type: integer `1`, expected a string"},
  };
  // Every case uses command close, so only the key and reason vary in the expected text.
  for (const auto& c : cases) {
    Json j = Json::parse(c.json);
    Args args("close", j);
    EXPECT_EQ(error_of([&] { c.read(args); }), c.message) << c.json;
  }
}

TEST(Args, ReadsPresentValuesAndTreatsNullAsAbsent) {
  Json j = Json::parse(R"({"rid":3,"onEvent":"__CHANNEL__:42","title":null,"ok":true})");
  Args args("download", j);
  EXPECT_EQ(args.required<uint32_t>("rid"), 3u);
  EXPECT_EQ(args.required<ChannelRef>("onEvent").id, 42u);
  // title is null, so optional reports it absent rather than throwing for a non-string.
  EXPECT_FALSE(args.optional<std::string>("title").has_value());
  EXPECT_TRUE(args.required<bool>("ok"));
}

TEST(Args, LongStringsAreCutInReasons) {
  Json j = {{"rid", std::string(500, 'x')}};
  Args args("close", j);
  std::string message = error_of([&] { args.required<uint32_t>("rid"); });
  // The 500 x's are cut to 64 plus ..., which keeps the whole message at about 145 characters.
  EXPECT_LT(message.size(), 200u);
}

}  // namespace
}  // namespace ruvo::bridge
