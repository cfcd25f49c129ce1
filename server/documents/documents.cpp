#include "documents/documents.h"

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <memory>
#include <semaphore>
#include <thread>

#include "core/log.h"
#include "documents/writers.h"
#include "http/response.h"

namespace ruvo::server::documents {

namespace {

// A 60-page answer is about 200 KB; the cap keeps one request from holding the CPU for long.
constexpr size_t k_content_limit = 2 * 1024 * 1024;
// JSON escaping can double the text on the way in.
constexpr size_t k_body_limit = 2 * k_content_limit + 64 * 1024;

// Generating a long PDF is seconds of CPU. It runs on a thread of its own under SCHED_IDLE, so
// that other requests (the chat stream, /health) take the processor whenever they need it
// (nice 10 still let four generations push /health's p95 far up on a busy machine); a
// connection thread cannot be lowered itself, as it serves later requests afterwards.
// Generations run side by side, up to a few at once (each holds its document in memory);
// more wait for a free place rather than fail.
using Places = std::counting_semaphore<4>;

Result<std::string> generate_in_background(Places& places, Format format,
                                           const std::string& content, const std::string& title) {
  places.acquire();
  struct Release {
    Places& p;
    ~Release() { p.release(); }
  } release{places};
  Result<std::string> out = Error{"The document could not be generated."};
  std::thread worker([&] {
    sched_param none{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
    try {
      out = generate(format, content, title);
    } catch (const std::exception& e) {
      log_line(std::string("document generation failed: ") + e.what());
    }
  });
  worker.join();
  return out;
}

void generate_document(http::Context& ctx, Places& places) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  http::FieldReader f(*body);
  const std::string format_name = f.text("format", 16);
  const std::string title = f.optional_text("title", {}, 1000);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  auto format = parse_format(format_name);
  if (!format) {
    return http::send_error(ctx.res, 400, "The format must be \"docx\", \"xlsx\" or \"pdf\".");
  }
  const auto* content = body->contains("content") ? &(*body)["content"] : nullptr;
  if (content == nullptr || !content->is_string()) {
    return http::send_error(ctx.res, 400, "The text of the document (content) is missing.");
  }
  const auto& text = content->get_ref<const std::string&>();
  if (text.size() > k_content_limit) {
    return http::send_error(ctx.res, 413, "The text is too long for a document (at most 2 MiB).");
  }
  auto file = generate_in_background(places, *format, text, title);
  if (!file) {
    log_line("document generation failed: " + file.error());
    return http::send_error(ctx.res, 500, "The document could not be generated.");
  }
  ctx.res.status = 200;
  ctx.res.set_header("Content-Disposition", attachment_disposition(title, *format));
  ctx.res.set_header("Cache-Control", "no-store");
  ctx.res.set_content(std::move(file.value()), media_type(*format));
}

void register_routes(http::Router& r, Services&) {
  auto places = std::make_shared<Places>(4);
  r.post("/documents", [places](http::Context& ctx) { generate_document(ctx, *places); },
         {.max_body = k_body_limit});
}

}  // namespace

Family family() { return Family{"documents", {}, register_routes}; }

}  // namespace ruvo::server::documents
