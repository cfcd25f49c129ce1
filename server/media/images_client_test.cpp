/*
 * Runs generate_image against a local HTTP server that imitates the image service. The tests check
 * the request it sends and the wording of each kind of failure. FakeImages listens on a free
 * loopback port in its own thread, and the first path segment of each URL decides how it answers.
 * It records the last body and Authorization header it received for the tests to read.
 */
#include "media/images_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "media/offline_image.h"
#include "model/base64.h"

namespace ruvo::server::media {
namespace {

using nlohmann::json;

// An OpenAI-compatible image service on loopback; the first path segment picks its mood.
class FakeImages {
 public:
  FakeImages() {
    // The regex captures the first path segment as the mood. A mood not handled below leaves the
    // response at the server's default.
    m_server.Post(R"(/(\w+)/images/generations)", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
      m_last_body = req.body;
      m_last_auth = req.get_header_value("Authorization");
      std::string mood = req.matches[1];
      if (mood == "ok") {
        auto png = offline_png("servicio");
        res.set_content(json{{"data", {{{"b64_json", model::base64_encode(png.value())}}}}}.dump(),
                        "application/json");
      } else if (mood == "fail") {
        res.status = 500;
        res.set_content(R"({"error":{"message":"sin cuota"}})", "application/json");
      } else if (mood == "garbled") {
        // Truncated JSON fails to parse, which gives the "no se entiende" sentence.
        res.set_content("{\"data\": [ {\"b64_json\": ", "application/json");
      } else if (mood == "notimage") {
        // Valid base64 of plain text gets past decoding and is refused by sniff_image.
        res.set_content(json{{"data", {{{"b64_json", model::base64_encode("hola")}}}}}.dump(),
                        "application/json");
      } else if (mood == "slow") {
        // Sleeps 1.5 s, longer than the 1 s timeout the failure test sets, so the client gives up
        // with its timeout sentence.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("{}", "application/json");
      }
    });
    // Binding first gives the port before the thread starts. The loop waits until the server is
    // running so the first request is not refused.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) {
      std::this_thread::yield();
    }
  }
  // stop makes listen_after_bind return; join then waits for the thread to finish.
  ~FakeImages() {
    m_server.stop();
    m_thread.join();
  }
  std::string url(const std::string& mood) const {
    // The trailing slash makes every test exercise the client's slash trimming.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + mood + "/";
  }
  std::string m_last_body;
  std::string m_last_auth;

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

TEST(ImagesClient, AsksForBase64AndSniffsTheType) {
  FakeImages fake;
  ImagesService service{fake.url("ok"), "sk-secreta", "pinta-1"};
  auto image = generate_image(service, "un faro");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image.value().mime, "image/png");
  EXPECT_EQ(image.value().bytes.substr(1, 3), "PNG");
  auto sent = json::parse(fake.m_last_body);
  EXPECT_EQ(sent["prompt"], "un faro");
  EXPECT_EQ(sent["response_format"], "b64_json");
  EXPECT_EQ(sent["model"], "pinta-1");
  EXPECT_EQ(fake.m_last_auth, "Bearer sk-secreta");
}

TEST(ImagesClient, ServiceFailuresBecomeSentencesWithoutTheKey) {
  FakeImages fake;
  struct Case {
    const char* mood;
    const char* says;
  };
  const Case cases[] = {
      {"fail", "El servicio de imágenes respondió con el error 500: sin cuota"},
      {"garbled", "El servicio de imágenes envió una respuesta que no se entiende."},
      {"notimage", "El servicio de imágenes no envió una imagen."},
      {"slow", "El servicio de imágenes tardó demasiado en responder."},
  };
  for (const auto& c : cases) {
    ImagesService service{fake.url(c.mood), "sk-secreta", ""};
    service.timeout = std::chrono::seconds(1);
    auto image = generate_image(service, "x");
    ASSERT_FALSE(image) << c.mood;
    EXPECT_EQ(image.error(), c.says);
    // Checks that the key text appears in none of the error sentences.
    EXPECT_EQ(image.error().find("sk-secreta"), std::string::npos);
  }
  // Nothing is expected to listen on loopback port 1, so the connection is refused. Only the
  // sentence's start is compared because libcurl's reason text varies.
  ImagesService closed{"http://127.0.0.1:1", "sk-secreta", ""};
  auto refused = generate_image(closed, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("No se pudo contactar con el servicio de imágenes", 0), 0u);
}

}  // namespace
}  // namespace ruvo::server::media
