// Serving the main script through the app protocol against a bare Brotli decompression of
// the same stored bytes, plus the catalogue's sizes. Prints "name value" lines for the run
// script; timings are only ever compared with each other.

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "assets/app_protocol.hpp"
#include "assets/asset_lookup.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ruvo::assets::Asset;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto catalogue = ruvo::assets::embedded_catalogue();
  const Asset* index = ruvo::assets::find_asset(catalogue, "/index.html");
  if (index == nullptr) {
    std::fprintf(stderr, "no entry page in the catalogue\n");
    return 1;
  }
  const std::string page = *ruvo::assets::decompress_asset(*index);
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("src=\"(/assets/[^\"]+\\.js)\""))) {
    std::fprintf(stderr, "no module script in the entry page\n");
    return 1;
  }
  const std::string script_key = m[1];
  const Asset* script = ruvo::assets::find_asset(catalogue, script_key);
  if (script == nullptr) {
    std::fprintf(stderr, "main script %s missing\n", script_key.c_str());
    return 1;
  }

  const ruvo::platform::SchemeRequest request{"app://localhost" + script_key, "GET"};
  std::size_t sink = 0;
  auto bare = [&] {
    std::string out(script->raw_size, '\0');
    std::size_t size = out.size();
    BrotliDecoderDecompress(script->size, script->data, &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
    sink += size;
  };
  auto served = [&] {
    auto response = ruvo::assets::handle_app_request(catalogue, request, "app://localhost");
    sink += response.body.size();
  };

  // Single calls in alternating order, so drift in machine load (the machine is shared)
  // hits both sides alike; medians drop the calls that a busy neighbour slowed down.
  auto once = [](auto& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  const int pairs = std::clamp(
      static_cast<int>(400'000'000 / std::max<std::size_t>(script->raw_size, 1)), 51, 801);
  std::vector<double> bare_times, served_times;
  for (int i = 0; i < 3; ++i) {  // warm-up
    bare();
    served();
  }
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      bare_times.push_back(once(bare));
      served_times.push_back(once(served));
    } else {
      served_times.push_back(once(served));
      bare_times.push_back(once(bare));
    }
  }

  std::size_t stored = 0, raw = 0;
  for (const Asset& a : catalogue) {
    stored += a.size;
    raw += a.raw_size;
  }
  std::printf("main_script %s\n", script_key.c_str());
  std::printf("main_script_raw_bytes %zu\n", script->raw_size);
  std::printf("main_script_stored_bytes %zu\n", script->size);
  std::printf("bare_decompress_us %.1f\n", median(bare_times));
  std::printf("served_us %.1f\n", median(served_times));
  std::printf("serve_ratio %.3f\n", median(served_times) / median(bare_times));
  std::printf("pairs %zu\n", bare_times.size());
  std::printf("catalogue_entries %zu\n", catalogue.size());
  std::printf("catalogue_stored_bytes %zu\n", stored);
  std::printf("catalogue_raw_bytes %zu\n", raw);
  return sink == 0 ? 1 : 0;
}
