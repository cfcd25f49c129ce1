/*
 * Runs one HTTPS GET through libcurl and streams its result to two caller callbacks. http_get
 * builds the header list and the options, then hands a Transfer to both curl callbacks as their
 * user pointer: on_header collects Content-Length from the header lines, and on the first body
 * chunk on_write calls send_head, which reads the status and calls on_head once before any chunk
 * reaches on_chunk. A failed or throwing callback stores its error in Transfer and returns 0 to
 * stop curl, and that stored error outranks curl's own. When the body is empty, on_head is called
 * after the transfer ends. status_text, parse_content_length and validate_header are standalone
 * helpers for the page's HTTP handling.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace ruvo::updater {
namespace {

// Bigger reads mean fewer progress messages for the page without delaying any data.
constexpr long k_buffer_size = 128 * 1024;

// Lives on http_get's stack for one transfer and does not own the callbacks; head_sent makes sure
// on_head runs at most once, and abort_error, once set, is the request's result.
struct Transfer {
  const HeadFn* on_head;
  const ChunkFn* on_chunk;
  CURL* curl = nullptr;
  HttpHead head;
  bool head_sent = false;
  std::optional<Error> abort_error;
};

// Compares ASCII letters without case, since header names ignore case: "Content-Length" and
// "content-length" match. The cast to unsigned char keeps tolower from getting a negative value.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The end also loses CR and LF because curl passes each header line with its line ending: "
// 42\r\n" becomes "42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// curl calls this once for each header line, status lines included.
void read_header_line(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response (redirect, 100 Continue): only the last one's headers count.
    t.head.content_length.reset();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the raw text is kept, and parsing is left to parse_content_length; when the field is
    // repeated, the last one wins.
    if (iequals(trim(line.substr(0, colon)), "content-length")) {
      t.head.content_length = std::string(trim(line.substr(colon + 1)));
    }
  }
}

// What an exception thrown by a callback becomes: the request's error.
Error callback_error(std::exception_ptr thrown) {
  // The exception is rethrown so that its type can be inspected; bad_alloc comes first because it
  // also derives from std::exception and would otherwise give only its bare what() text.
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory to receive the download"};
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"the download was stopped by an unexpected error"};
  }
}

// noexcept because an exception must not unwind through libcurl's C frames; returning a count
// other than the one passed makes curl abort the transfer, and the error stored first replaces
// curl's.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  try {
    read_header_line(*t, line);
  } catch (...) {
    t->abort_error = callback_error(std::current_exception());
    return 0;  // aborts the transfer
  }
  return size * count;
}

// head_sent is set before on_head runs, so a failing on_head is never called again, from on_write
// or after the transfer.
bool send_head(Transfer& t) noexcept {
  t.head_sent = true;
  // After redirects this is the last response's status, which matches the headers read_header_line
  // kept.
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  try {
    auto result = (*t.on_head)(t.head);
    if (!result) {
      t.abort_error = Error{result.error()};
      return false;
    }
  } catch (...) {
    t.abort_error = callback_error(std::current_exception());
    return false;
  }
  return true;
}

// Called for each block of body data, up to k_buffer_size at a time.
size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->head_sent && !send_head(*t)) {
    return 0;  // aborts the transfer
  }
  try {
    auto result = (*t->on_chunk)(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!result) {
      t->abort_error = Error{result.error()};
      return 0;
    }
  } catch (...) {
    t->abort_error = callback_error(std::current_exception());
    return 0;
  }
  // Returning the full count tells curl to go on.
  return n;
}

// curl_global_init must run once before any handle is made and not alongside other curl calls;
// call_once ensures that even when several threads call http_get.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Looks the code up in a linear table: 404 gives "404 Not Found", and a code not listed, such as
// 599, gives just "599".
std::string status_text(long status) {
  static const std::pair<long, const char*> k_reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : k_reasons) {
    if (code == status) {
      return std::to_string(status) + " " + reason;
    }
  }
  return std::to_string(status);
}

// Accepts only plain decimal digits with an optional '+': "+42" gives 42, while "", "+", "-1",
// "42abc" and values beyond uint64 give nullopt, through the ptr and errc checks.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
  return n;
}

// The name must be a nonempty run of token characters; the value may hold tab and any byte from
// space upward except DEL, bytes above 0x7f included, so CR or LF can never split it into a second
// header line.
Result<void> validate_header(std::string_view name, std::string_view value) {
  static const std::string_view k_token_extra = "!#$%&'*+-.^_`|~";
  bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || k_token_extra.find(c) != std::string_view::npos;
  });
  if (!name_ok) {
    return Error{"invalid HTTP header name"};
  }
  bool value_ok = std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
  if (!value_ok) {
    return Error{"failed to parse header value"};
  }
  return {};
}

// Returns the first failure among creating the handle, a callback, curl itself and a late on_head;
// on success every byte has already gone to on_chunk.
Result<void> http_get(const HttpRequest& request, const HeadFn& on_head, const ChunkFn& on_chunk) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return Error{"the HTTP client could not be created"};
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl drops "Name:" with an empty value; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // The list is freed on every return path, and only after perform, because curl keeps a pointer
  // to it and does not copy it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  // t and errbuf are handed to curl by address, so both must stay alive until perform returns.
  Transfer t{&on_head, &on_chunk};
  t.curl = curl.get();
  // Zero-filled so that an empty first byte means curl left no detail to add.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Release manifests and packages travel over https only; a redirect cannot downgrade.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // More than 10 redirects ends the request with CURLE_TOO_MANY_REDIRECTS.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Checks the server's certificate chain and, with 2, that the certificate matches the host name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty path leaves curl's default certificate store in use.
  if (!request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  }
  if (request.timeout_ms) {
    // The limit covers the whole transfer, download included, not just connecting.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*request.timeout_ms));
  }
  if (request.proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  }
  // Keeps curl from using signals, for example for name-lookup timeouts, which it must not do when
  // it runs on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, k_buffer_size);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // A callback abort makes perform return a write error whose text would hide the real cause, so
  // the stored error is checked first.
  if (t.abort_error) {
    return *t.abort_error;
  }
  if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    if (errbuf[0] != '\0') {
      message += ": ";
      message += errbuf;
    }
    return Error{"HTTP request to " + request.url + " failed: " + message};
  }
  // A response with no body (204, or Content-Length: 0) never calls on_write, so on_head is called
  // here; if it fails, send_head has already set abort_error.
  if (!t.head_sent && !send_head(t)) {
    return *t.abort_error;
  }
  return {};
}

}  // namespace ruvo::updater
