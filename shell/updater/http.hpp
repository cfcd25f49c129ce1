// One HTTPS GET with libcurl, body delivered chunk by chunk. Certificate and host-name
// checks are always on, and no other protocol is spoken, redirects included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "updater.hpp"

namespace ruvo::updater {

struct HttpRequest {
  std::string url;
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;  // used for every scheme
  std::filesystem::path ca_file;     // test-only trust anchor
};

struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's raw value
};

// Status code and reason phrase, e.g. "404 Not Found".
std::string status_text(long status);

// A Content-Length value as a number: decimal digits with an optional leading "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The HTTP library's checks of a header name and value supplied by a page.
Result<void> validate_header(std::string_view name, std::string_view value);

using HeadFn = std::function<Result<void>(const HttpHead&)>;
using ChunkFn = std::function<Result<void>(std::span<const std::uint8_t>)>;

// on_head runs once, when the final response's head is known and before any body; on_chunk
// receives the body as it arrives. An error from either, or an exception thrown by either
// (running out of memory for the body, say), ends the request with that error: nothing
// unwinds through the HTTP library.
Result<void> http_get(const HttpRequest& request, const HeadFn& on_head, const ChunkFn& on_chunk);

}  // namespace ruvo::updater
