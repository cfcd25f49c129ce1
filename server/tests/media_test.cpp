// Media answers against the real binary: a fake OpenAI-compatible image service run by the
// test, the offline picture, speech from espeak-ng, honest errors, and saving in a conversation.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "model/base64.h"
#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// A 1×1 GIF: the service never says what it sent, so the type has to be read from the bytes.
const std::string k_gif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01"
    "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
    43);

// HTTP server on a free loopback port that answers image generation requests. The prompt "falla"
// gets a 500 error and "roto" gets a cut-off JSON body. Any other request without response_format
// "b64_json" or without the key sk-test gets 400. All remaining requests get k_gif,
// base64-encoded.
class FakeImages {
 public:
  FakeImages() {
    m_server.Post(
        "/v1/images/generations", [](const httplib::Request& req, httplib::Response& res) {
          auto body = json::parse(req.body, nullptr, false);
          std::string prompt = body.value("prompt", "");
          if (prompt == "falla") {
            res.status = 500;
            res.set_content(R"({"error":{"message":"boom"}})", "application/json");
          } else if (prompt == "roto") {
            res.set_content(R"({"data":[{"b64_json":)", "application/json");
          } else if (body.value("response_format", "") != "b64_json" ||
                     req.get_header_value("Authorization") != "Bearer sk-test") {
            res.status = 400;
            res.set_content(R"({"error":{"message":"bad request"}})", "application/json");
          } else {
            json out = {{"data", json::array({{{"b64_json", model::base64_encode(k_gif)}}})}};
            res.set_content(out.dump(), "application/json");
          }
        });
    // Binding before the thread starts means m_port is known when the constructor returns, so
    // url() is right as soon as the object exists.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Bound and listening already: connections wait in the backlog until it accepts.
  }
  ~FakeImages() {
    // stop makes listen_after_bind return, so the join below does not block forever.
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Decodes media.b64 from a reply, or returns "" when that text is not valid base64.
std::string decoded(const json& reply) {
  auto bytes = model::base64_decode(reply["media"]["b64"].get<std::string>());
  return bytes ? *bytes : std::string();
}

TEST(Media, ImageServiceRepliesFailuresAndMalformedAnswers) {
  FakeImages images;
  TempDir dir;
  Backend b(dir.path, {{"RUVO_IMAGES_URL", images.url()},
                       {"RUVO_IMAGES_KEY", "sk-test"},
                       {"RUVO_IMAGES_MODEL", "img-1"}});
  const std::string token = register_account(b, "media@example.com", "correct horse 1");

  auto ok = b.post("/red/media", {{"prompt", "un logo"}, {"modalidad", "imagen"}}, token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  // image/gif is read from the returned bytes, since the fake service's reply carries no type.
  EXPECT_EQ(ok.json()["media"]["mime"], "image/gif");
  EXPECT_EQ(ok.json()["media"]["tipo"], "imagen");
  EXPECT_EQ(decoded(ok.json()), k_gif);

  // Both failures, the 500 and the truncated JSON, answer 200 with an error sentence and no media.
  for (const char* prompt : {"falla", "roto"}) {
    auto r = b.post("/red/media", {{"prompt", prompt}, {"modalidad", "imagen"}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json().contains("media")) << prompt;
    EXPECT_FALSE(r.json()["error"].get<std::string>().empty()) << prompt;
  }
  // The image key never appears in the server log.
  EXPECT_EQ(b.log().find("sk-test"), std::string::npos);
}

TEST(Media, OfflinePictureSpeechAndHonestErrors) {
  TempDir dir;
  // Both service URLs are empty, so the image comes from the offline picture and no model is
  // reached.
  Backend b(dir.path, {{"RUVO_IMAGES_URL", ""}, {"RUVO_LLM_URL", ""}});
  const std::string token = register_account(b, "media@example.com", "correct horse 1");

  // The offline picture: a real PNG, the same for the same prompt.
  auto picture =
      b.post("/red/media", {{"prompt", "Hazme un logo"}, {"modalidad", "imagen"}}, token);
  ASSERT_EQ(picture.status, 200) << picture.body;
  EXPECT_EQ(picture.json()["media"]["mime"], "image/png");
  std::string png = decoded(picture.json());
  // Asking again with the same prompt gives byte-for-byte the same PNG.
  EXPECT_EQ(png, decoded(b.post("/red/media",
                                {{"prompt", "Hazme un logo"}, {"modalidad", "imagen"}}, token)
                             .json()));
  // Position in png for cairo's read callback. Each call copies length bytes from at and moves at
  // forward. A request past the end is a read error, so a truncated PNG leaves the surface with a
  // failed status.
  struct Reader {
    const std::string* data;
    size_t at = 0;
  } reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->data->size()) {
          return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(out, r->data->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_width(surface), 100);
  cairo_surface_destroy(surface);

  // Speech: a WAV file whose samples are not all silence.
  auto speech =
      b.request("POST", "/red/media",
                json{{"prompt", "Hola, esto es una prueba"}, {"modalidad", "audio"}}.dump(),
                {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + token},
                 {"Accept-Language", "es-ES,es;q=0.9"}});
  ASSERT_EQ(speech.status, 200) << speech.body;
  EXPECT_EQ(speech.json()["media"]["mime"], "audio/wav");
  std::string wav = decoded(speech.json());
  // 44 bytes is the size of a canonical WAV header, so anything longer carries samples.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  // Samples begin 8 bytes after "data" (the tag plus its 4-byte length). One non-zero byte after
  // that shows the audio is not all silence.
  EXPECT_NE(wav.find_first_not_of('\0', data + 8), std::string::npos);

  // No generator for these: an error sentence, never fake media.
  for (const char* kind : {"video", "musica"}) {
    auto r = b.post("/red/media", {{"prompt", "un clip"}, {"modalidad", kind}}, token);
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.json().contains("media"));
    // Video and music have no generator. Their error sentence mentions the media service instead
    // of returning made-up media.
    EXPECT_NE(r.json()["error"].get<std::string>().find("servicio de medios"), std::string::npos);
  }

  // An attached picture offline: what the header says, and that it cannot be seen.
  auto seen = b.post("/red/media",
                     {{"prompt", "¿Qué es esto?"},
                      {"imagen", "data:image/gif;base64," + model::base64_encode(k_gif)}},
                     token);
  ASSERT_EQ(seen.status, 200) << seen.body;
  std::string text = seen.json()["media"]["texto"].get<std::string>();
  EXPECT_NE(text.find("GIF"), std::string::npos) << text;
  EXPECT_NE(text.find("1 × 1"), std::string::npos) << text;

  // No token gets 401. A missing modalidad, an unknown modalidad, a blank prompt and a non-text
  // prompt each get 400.
  struct Refusal {
    json body;
    std::string token;
    int status;
  } refusals[] = {
      {{{"prompt", "x"}, {"modalidad", "imagen"}}, "", 401},
      {{{"prompt", "x"}}, token, 400},
      {{{"prompt", "x"}, {"modalidad", "holograma"}}, token, 400},
      {{{"prompt", " "}, {"modalidad", "imagen"}}, token, 400},
      {{{"prompt", 5}, {"modalidad", "imagen"}}, token, 400},
  };
  for (const auto& c : refusals) {
    auto r = b.post("/red/media", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_FALSE(r.body.empty());
  }
  // A text/plain data URL is not a picture, so the reply carries an error sentence.
  auto not_a_picture =
      b.post("/red/media", {{"prompt", "x"}, {"imagen", "data:text/plain;base64,aGk="}}, token);
  EXPECT_FALSE(not_a_picture.json()["error"].get<std::string>().empty());
}

TEST(Media, SavedAnswerJoinsTheCallersConversationOnly) {
  TempDir dir;
  Backend b(dir.path);
  const std::string owner = register_account(b, "owner@example.com", "correct horse 1");
  const std::string stranger = register_account(b, "other@example.com", "correct horse 2");
  const std::string id = b.post("/sessions", json::object(), owner).json()["id"];
  const json save = {
      {"prompt", "Hazme un logo para mi tienda"}, {"tipo", "imagen"}, {"mime", "image/png"}};

  // The stranger gets 404 for the owner's session, the same as for one that does not exist.
  EXPECT_EQ(b.post("/sessions/" + id + "/media", save, stranger).status, 404);
  EXPECT_EQ(b.post("/sessions/" + id + "/media", {{"tipo", "imagen"}}, owner).status, 400);
  // A MIME type with a parameter attached, "text/html;x", is refused.
  EXPECT_EQ(b.post("/sessions/" + id + "/media", {{"prompt", "x"}, {"mime", "text/html;x"}}, owner)
                .status,
            400);

  auto saved = b.post("/sessions/" + id + "/media", save, owner);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string answer_id = saved.json()["assistant_id"];

  auto session = b.get("/sessions/" + id, owner).json();
  // The session had no title, so it takes the saved prompt as its title.
  EXPECT_EQ(session["title"], "Hazme un logo para mi tienda");
  const auto& messages = session["messages"];
  // Saving adds two messages, the prompt as the user's turn and the media answer after it.
  ASSERT_EQ(messages.size(), 2u) << session.dump();
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[0]["content"], "Hazme un logo para mi tienda");
  EXPECT_EQ(messages[1]["id"], answer_id);
  EXPECT_EQ(messages[1]["media"], true);
  EXPECT_EQ(messages[1]["provider"], "ruvo Red");
  // The saved answer's text mentions "navegador".
  EXPECT_NE(messages[1]["content"].get<std::string>().find("navegador"), std::string::npos);
  // Nothing joined the stranger's view of it either.
  EXPECT_EQ(b.get("/sessions/" + id, stranger).status, 404);
}

}  // namespace
}  // namespace ruvo::server::testing
