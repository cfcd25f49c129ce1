// libFuzzer target for the asset lookup and the app protocol handler. The input is taken
// as a request path (and as a whole request address); whatever it is, the answer must be a
// well-formed 200 carrying one catalogue file, or a 500 carrying the error text, never
// anything else, and the key normalisation must keep its shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/app_protocol.hpp"
#include "assets/asset_lookup.hpp"
#include "assets/packing.hpp"

namespace {

using ruvo::assets::PackedCatalogue;

const std::string k_png = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR";

PackedCatalogue& catalogue() {
  static PackedCatalogue* c = [] {
    auto* p = new PackedCatalogue;
    p->add("/index.html", "ENTRY");
    p->add("/assets/index-abc.js", "SCRIPT");
    p->add("/assets/index-abc.css", "STYLE");
    p->add("/docs/index.html", "DOCS");
    p->add("/about.html", "ABOUT");
    p->add("/pwa-192.png", k_png);
    p->add("/icons.svg", "<svg/>");
    return p;
  }();
  return *c;
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool is_catalogue_body(std::string_view body) {
  for (const char* b : {"ENTRY", "SCRIPT", "STYLE", "DOCS", "ABOUT", "<svg/>"}) {
    if (body == b) {
      return true;
    }
  }
  return body == k_png;
}

void check_response(const ruvo::platform::SchemeResponse& r) {
  check(r.headers.size() == 2);
  check(r.headers[0].first == "Access-Control-Allow-Origin" &&
        r.headers[0].second == "app://localhost");
  check(r.headers[1].first == "Content-Type");
  // With an entry page in the catalogue every request finds something.
  check(r.status == 200);
  check(is_catalogue_body(r.body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const auto view = catalogue().view();

  const auto found = ruvo::assets::lookup_asset(view, input);
  check(found.ok());
  check(is_catalogue_body(found->bytes));
  check(!found->media_type.empty());

  const std::string key = ruvo::assets::asset_key(ruvo::assets::percent_decode_lossy(input));
  check(!key.empty() && key.front() == '/');
  check(key == "/" || key.back() != '/');
  check(key.find("//") == std::string::npos && key.find('\\') == std::string::npos);
  check(key.find("/./") == std::string::npos && !key.ends_with("/."));

  check_response(ruvo::assets::handle_app_request(
      view, ruvo::platform::SchemeRequest{"app://localhost" + input, "GET"}, "app://localhost"));
  check_response(ruvo::assets::handle_app_request(
      view, ruvo::platform::SchemeRequest{input, "POST"}, "app://localhost"));

  // An empty catalogue turns every request into a plain-text failure.
  const auto failed = ruvo::assets::handle_app_request(
      {}, ruvo::platform::SchemeRequest{"app://localhost" + input, "GET"}, "app://localhost");
  check(failed.status == 500 && failed.body.starts_with("asset not found: "));
  check(failed.headers.size() == 2 && failed.headers[1].second == "text/plain");
  return 0;
}
