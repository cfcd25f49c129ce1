// libFuzzer target for what outside input meets first: the JSON body edge (parse, depth limit,
// typed fields) and the conversations-export reader. Nothing may crash, hang or recurse
// without bound; every refusal is a sentence.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/json.h"
#include "http/response.h"
#include "sessions/import.h"

using namespace ruvo::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  httplib::Request req;
  req.headers.emplace("Content-Type", "application/json");
  httplib::Response res;
  http::Context ctx(req, res);
  ctx.body = std::string(text);
  if (auto body = http::json_body(ctx)) {
    http::FieldReader f(*body);
    // The shapes of a message body: texts, a list of texts, a list of objects, a change.
    f.text("content");
    f.optional_text("model", {}, 200);
    f.text_list("images", 1000, 1 << 20);
    for (auto& file : f.objects("files", 1000)) {
      file.text("data", 1 << 20);
      file.optional_text("name", "archivo", 1000);
    }
    f.maybe_text("title", 500, "The title must be text of at most 500 bytes.");
    f.optional_boolean("pinned");
    f.optional_integer("index", 0, INT64_MIN, INT64_MAX);
    if (!f.ok() && f.error().empty()) {
      __builtin_trap();
    }
  } else if (res.status < 400 || res.body.empty()) {
    __builtin_trap();  // a refusal always carries its sentence
  }

  auto chats = sessions::parse_chat_export(text);
  if (!chats && chats.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
