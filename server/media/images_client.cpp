/*
 * Sends one image-generation request to an OpenAI-compatible service with libcurl and returns the
 * picture's bytes with a sniffed type. generate_image builds the JSON body, posts it, and gathers
 * the reply through collect under a size cap. It then checks the transport result, the HTTP
 * status, the JSON shape, the base64 and finally the image header. Each failure becomes a Spanish
 * sentence for the user.
 */
#include "media/images_client.h"

#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "media/image_info.h"
#include "model/base64.h"

namespace ruvo::server::media {

namespace {

using nlohmann::json;

// 64 MiB cap on the collected reply.
constexpr size_t k_max_reply = 64u << 20;

// libcurl write callback. Returning 0 makes libcurl abort with a write error, which generate_image
// reports as a contact failure.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * count > k_max_reply) {
    return 0;  // aborts the transfer
  }
  out->append(data, size * count);
  return size * count;
}

// Takes a short detail from an error body, accepting {"error":{"message":…}} or {"error":"…"}.
// Anything else, including unparsable text, gives an empty string, and the caller then ends its
// sentence with a period. The detail is cut to 300 bytes.
std::string service_message(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error")) {
    const auto& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      return e["message"].get<std::string>().substr(0, 300);
    }
    if (e.is_string()) {
      return e.get<std::string>().substr(0, 300);
    }
  }
  return {};
}

}  // namespace

Result<GeneratedImage> generate_image(const ImagesService& service, std::string_view prompt) {
  static std::once_flag once;
  // call_once runs the global libcurl setup once per process, even when the first calls arrive
  // concurrently.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string base = service.url;
  // Trailing slashes are stripped, so "…/v1/" and "…/v1" both give "…/v1/images/generations".
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  std::string url = base + "/images/generations";
  json body = {{"prompt", std::string(prompt)}, {"n", 1}, {"response_format", "b64_json"}};
  if (!service.model.empty()) {
    body["model"] = service.model;
  }
  // The replace handler substitutes invalid UTF-8 in the prompt instead of letting dump throw.
  std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);

  CURL* h = curl_easy_init();
  if (!h) {
    return Error{"No se pudo contactar con el servicio de imágenes."};
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!service.key.empty()) {
    headers = curl_slist_append(headers, ("Authorization: Bearer " + service.key).c_str());
  }
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only http and https are accepted for the configured URL.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which it requires when used from several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(service.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy POSTFIELDS, so payload must stay alive until curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status is read before cleanup and stays 0 when no response arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);

  // A timeout is checked before the general failure so that it gets its own sentence.
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Error{"El servicio de imágenes tardó demasiado en responder."};
  }
  if (rc != CURLE_OK) {
    return Error{std::string("No se pudo contactar con el servicio de imágenes (") +
                 curl_easy_strerror(rc) + ")."};
  }
  if (status < 200 || status >= 300) {
    std::string detail = service_message(reply);
    return Error{"El servicio de imágenes respondió con el error " + std::to_string(status) +
                 (detail.empty() ? "." : ": " + detail)};
  }
  auto j = json::parse(reply, nullptr, false);
  const json* item = nullptr;
  if (j.is_object() && j.contains("data") && j["data"].is_array() && !j["data"].empty()) {
    item = &j["data"][0];
  }
  if (!item || !item->is_object() || !item->contains("b64_json") ||
      !(*item)["b64_json"].is_string()) {
    return Error{"El servicio de imágenes envió una respuesta que no se entiende."};
  }
  auto bytes = model::base64_decode((*item)["b64_json"].get<std::string>());
  if (!bytes) {
    return Error{"El servicio de imágenes envió una respuesta que no se entiende."};
  }
  // The decoded bytes could be anything. Only a recognised header is accepted, and its mime
  // replaces anything the service claimed.
  auto info = sniff_image(*bytes);
  if (!info) {
    return Error{"El servicio de imágenes no envió una imagen."};
  }
  return GeneratedImage{std::move(*bytes), info->mime};
}

}  // namespace ruvo::server::media
