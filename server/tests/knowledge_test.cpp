// Projects, personas, memory and knowledge against the real binary: who may touch what, what
// the model is given, the sources line and its pages, and uploads that must store nothing.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "tests/backend.h"
#include "tests/fake_model.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

// Write callback for cairo's PDF stream. closure is the std::string passed to
// cairo_pdf_surface_create_for_stream, and each chunk cairo produces is appended to it. Returning
// success lets cairo keep writing.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A one-page PDF whose lines are real text.
std::string make_pdf(const std::vector<std::string>& lines) {
  std::string out;
  // 595 by 842 points is the A4 page size in PDF units.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  // Lines start 60 points down and move 16 points each, with an 11-point font, so they do not
  // overlap; cairo's y axis grows downwards.
  double y = 60;
  for (const auto& line : lines) {
    cairo_move_to(cr, 50, y);
    cairo_show_text(cr, line.c_str());
    y += 16;
  }
  // The page has to be shown and the surface finished before it is destroyed, so that cairo has
  // flushed the whole PDF into out. Returning out earlier would give a truncated file.
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

// Multipart upload of one part named field. Passing a name other than "file" lets a test send a
// part the route does not look for, and an empty token sends no Authorization header.
Reply send_file(const Backend& b, const std::string& path, const std::string& token,
                const std::string& filename, const std::string& content,
                const std::string& field = "file") {
  httplib::Client c("127.0.0.1", b.port());
  // A long read timeout, so large uploads are not cut off by the client before the server answers.
  c.set_read_timeout(std::chrono::seconds(90));
  httplib::MultipartFormDataItems items = {{field, content, filename, "application/octet-stream"}};
  httplib::Headers headers;
  if (!token.empty()) {
    headers.emplace("Authorization", "Bearer " + token);
  }
  auto res = c.Post(path, headers, items);
  // If the connection fails, r stays default-constructed, with no body and no headers.
  Reply r;
  if (res) {
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
  }
  return r;
}

// A null body, the default, sends no body and no Content-Type. An empty token sends no
// Authorization header, which the ownership test uses for its 401 column.
Reply call(const Backend& b, const std::string& method, const std::string& path,
           const std::string& token, const json& body = nullptr) {
  httplib::Headers h;
  if (!token.empty()) {
    h.emplace("Authorization", "Bearer " + token);
  }
  std::string text;
  if (!body.is_null()) {
    h.emplace("Content-Type", "application/json");
    text = body.dump();
  }
  return b.request(method, path, text, h);
}

// Joins the "text" fields of the stream's events in order. For example, "data:
// {\"type\":\"text\",\"text\":\"Ho\"}\n\ndata: {\"type\":\"text\",\"text\":\"la\"}\n\n" gives
// "Hola". Events of other types, and data that is not a JSON object, are skipped.
std::string answer_text(const std::string& event_stream) {
  std::string out;
  size_t pos = 0;
  while ((pos = event_stream.find("data: ", pos)) != std::string::npos) {
    // If no blank line follows, end is npos: substr then runs to the end of the stream, and pos =
    // npos ends the loop at the next find.
    size_t end = event_stream.find("\n\n", pos);
    // Passing false as the third argument makes parse return a discarded value instead of
    // throwing, so a malformed event does not stop the test.
    auto e = json::parse(event_stream.substr(pos + 6, end - pos - 6), nullptr, false);
    if (e.is_object() && e.value("type", "") == "text") {
      out += e["text"].get<std::string>();
    }
    pos = end;
  }
  return out;
}

// The /sources/{id} path of an answer's last line ("" when it has none).
std::string source_path(const std::string& answer) {
  std::smatch m;
  // Captures only the path of a markdown link to localhost on any port: "/sources/" followed by
  // exactly 32 lowercase hex digits. regex_search returns the first such link in the text.
  static const std::regex link(R"(\]\(http://localhost:\d+(/sources/[0-9a-f]{32})\))");
  return std::regex_search(answer, m, link) ? m[1].str() : std::string();
}

// Polls until `done` holds (work that happens after a reply, such as automatic memory).
bool eventually(const std::function<bool()>& done) {
  // Waits at most ten seconds and polls every 20 ms. done is checked before the deadline on each
  // pass, so a condition that turns true just in time still counts.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One server in a fresh directory with two accounts, Ana and Bea. dir and model are declared
// before b, so both exist when the backend starts and are destroyed only after it.
struct World {
  TempDir dir;
  FakeModel model;
  std::unique_ptr<Backend> b;
  std::string ana;
  std::string bea;
  // With false, the backend gets no RUVO_LLM_URL. The tests that pass false either ask no
  // questions or ask the "ruvo-offline" model.
  explicit World(bool real_model = true) {
    std::map<std::string, std::string> env{{"RUVO_OFFLINE_PACE_MS", "0"}};
    if (real_model) {
      env.emplace("RUVO_LLM_URL", model.url());
    }
    b = std::make_unique<Backend>(dir.path, env);
    ana = register_account(*b, "ana@example.com", "correct horse", "Ana");
    bea = register_account(*b, "bea@example.com", "battery staple", "Bea");
  }
  // Accepts 200 or 201 because the create routes used here answer either one. It returns "" when
  // the reply has no id, so a failed creation also fails the later steps that use the id.
  std::string id_of(const Reply& r) {
    EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.body;
    return r.json().value("id", "");
  }
  std::string project(const std::string& token, const std::string& name) {
    return id_of(call(*b, "POST", "/projects", token, {{"name", name}}));
  }
  std::string chat(const std::string& token, const json& body = json::object()) {
    return id_of(call(*b, "POST", "/sessions", token, body));
  }
  std::string ask(const std::string& token, const std::string& chat, const std::string& text,
                  const std::string& model = "fake-1") {
    auto r = call(*b, "POST", "/sessions/" + chat + "/stream", token,
                  {{"content", text}, {"model", model}});
    EXPECT_EQ(r.status, 200) << r.body;
    return answer_text(r.body);
  }
};

TEST(Knowledge, OnlyTheOwnerReachesTheirItems) {
  World w(false);
  auto& b = *w.b;
  std::string project = w.project(w.ana, "Acme");
  std::string file = w.id_of(send_file(b, "/projects/" + project + "/files", w.ana, "notas.txt",
                                       "Notas del proyecto Acme."));
  std::string doc =
      w.id_of(send_file(b, "/knowledge/upload", w.ana, "guía.md", "Guía de estilo de Ana."));
  std::string persona = w.id_of(call(
      b, "POST", "/personas", w.ana,
      {{"name", "Abogado Vega"}, {"emoji", ""}, {"instructions", "Responde como un abogado."}}));
  ASSERT_EQ(call(b, "POST", "/memory", w.ana, {{"content", "Vivo en Lugo."}}).status, 201);
  // This is the first memory item, Ana's only one.
  std::string memory = call(b, "GET", "/memory", w.ana).json()[0]["id"];
  std::string bea_project = w.project(w.bea, "Suyo");

  // All these lists are read for Ana before and after Bea's attempts. Equal snapshots show that
  // nothing was changed or deleted.
  const std::vector<std::string> lists = {"/projects", "/projects/" + project + "/files",
                                          "/personas", "/memory", "/knowledge"};
  auto snapshot = [&] {
    std::string all;
    for (const auto& l : lists) {
      all += call(b, "GET", l, w.ana).body + "\n";
    }
    return all;
  };
  const std::string before = snapshot();
  EXPECT_NE(before.find("\"emoji\":\"🤖\""), std::string::npos) << "a blank emoji gets the robot";

  // stranger is the status expected when Bea sends the request, and nobody the status with no
  // token. 404 is the same answer as for an item that does not exist, while 401 asks for a login.
  struct Case {
    std::string method, path;
    json body;
    int stranger, nobody;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/projects/" + project, {{"instructions", "x"}}, 404, 401},
      {"DELETE", "/projects/" + project, nullptr, 404, 401},
      {"GET", "/projects/" + project + "/files", nullptr, 404, 401},
      {"DELETE", "/projects/" + project + "/files/" + file, nullptr, 404, 401},
      // Her own project in the path does not reach another project's file.
      {"DELETE", "/projects/" + bea_project + "/files/" + file, nullptr, 404, 401},
      {"PATCH", "/personas/" + persona, {{"shared", true}}, 404, 401},
      {"DELETE", "/personas/" + persona, nullptr, 404, 401},
      {"DELETE", "/memory/" + memory, nullptr, 404, 401},
      {"DELETE", "/knowledge/" + doc, nullptr, 404, 401},
      {"POST", "/sessions", {{"project_id", project}}, 404, 401},
      {"POST", "/sessions", {{"persona_id", persona}}, 404, 401},
  };
  // Each case runs twice, first with Bea's token and then with none. A DELETE that got through
  // would show up as a changed snapshot at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(call(b, c.method, c.path, w.bea, c.body).status, c.stranger)
        << c.method << " " << c.path;
    EXPECT_EQ(call(b, c.method, c.path, "", c.body).status, c.nobody) << c.method << " " << c.path;
  }
  // Uploads go through send_file rather than call, so this one is checked separately: Bea cannot
  // add a file to Ana's project.
  EXPECT_EQ(send_file(b, "/projects/" + project + "/files", w.bea, "x.txt", "hola").status, 404);
  // Bea's own lists answer 200 but hold none of Ana's words. Her own project "Suyo" is allowed to
  // be there.
  for (const auto& l : {"/projects", "/personas", "/memory", "/knowledge"}) {
    auto r = call(b, "GET", l, w.bea);
    EXPECT_EQ(r.status, 200);
    std::string mine = r.json().dump();
    EXPECT_EQ(mine.find("Acme"), std::string::npos) << l;
    EXPECT_EQ(mine.find("Lugo"), std::string::npos) << l;
    EXPECT_EQ(mine.find("Vega"), std::string::npos) << l;
    EXPECT_EQ(mine.find("guía"), std::string::npos) << l;
  }
  EXPECT_EQ(snapshot(), before);

  // The export names what she keeps, never the documents' text.
  auto exported = call(b, "GET", "/export", w.ana).json();
  EXPECT_EQ(exported["projects"][0]["name"], "Acme");
  EXPECT_EQ(exported["projects"][0]["files"], json::array({"notas.txt"}));
  EXPECT_EQ(exported["personas"][0]["name"], "Abogado Vega");
  EXPECT_EQ(exported["memory"], json::array({"Vivo en Lugo."}));
  EXPECT_EQ(exported["knowledge"][0]["name"], "guía.md");
  EXPECT_EQ(exported.dump().find("Notas del proyecto"), std::string::npos);
  EXPECT_EQ(exported.dump().find("Guía de estilo"), std::string::npos);

  // The owner's own calls go through; a persona's delete answers JSON.
  auto removed = call(b, "DELETE", "/personas/" + persona, w.ana);
  EXPECT_EQ(removed.status, 200);
  EXPECT_TRUE(removed.json().is_object());
  // Ana's own delete of the file passes even though Bea's attempt with her own project's path was
  // refused above.
  EXPECT_EQ(call(b, "DELETE", "/projects/" + project + "/files/" + file, w.ana).status, 200);
  EXPECT_EQ(call(b, "DELETE", "/knowledge/" + doc, w.ana).status, 200);
  EXPECT_EQ(call(b, "GET", "/knowledge", w.ana).json(), json::array());
}

TEST(Knowledge, FieldsAreCheckedOneSentenceEach) {
  World w(false);
  auto& b = *w.b;
  // The name is sent with spaces on both sides and listed trimmed.
  std::string project = w.project(w.ana, "  Acme  ");
  EXPECT_EQ(call(b, "GET", "/projects", w.ana).json()[0]["name"], "Acme");
  // 20001 characters is one more than the 20,000 limit the expected sentences name.
  const std::string long_text(20001, 'a');
  struct Case {
    std::string method, path;
    json body;
    std::string sentence;
  };
  // Each sentence is a fragment searched for in the reply, not the whole reply. 1001 is one over
  // the 1,000 named for memory, and the 121-character name is only checked against "too long".
  const std::vector<Case> cases = {
      {"POST", "/projects", {{"name", "   "}}, "The field \"name\" must not be blank."},
      {"POST", "/projects", {{"name", std::string(121, 'n')}}, "\"name\" is too long"},
      {"PATCH", "/projects/" + project, {{"instructions", long_text}}, "at most 20000"},
      {"POST", "/personas", {{"name", "Vega"}, {"instructions", " "}}, "\"instructions\" must"},
      {"POST", "/personas", {{"name", "Vega"}, {"instructions", long_text}}, "20,000"},
      {"POST", "/memory", {{"content", std::string(1001, 'm')}}, "1,000"},
      {"POST", "/memory", {{"content", 5}}, "\"content\" must be text."},
  };
  for (const auto& c : cases) {
    auto r = call(b, c.method, c.path, w.ana, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.dump().substr(0, 60);
    EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.body;
  }
  // The same memory again, in other case and spacing, adds nothing and is no error.
  EXPECT_EQ(call(b, "POST", "/memory", w.ana, {{"content", " Vivo en  Lugo. "}}).status, 201);
  EXPECT_EQ(call(b, "POST", "/memory", w.ana, {{"content", "vivo en lugo"}}).status, 200);
  auto items = call(b, "GET", "/memory", w.ana).json();
  ASSERT_EQ(items.size(), 1u);
  // The first wording is kept, inner double space included; only the outer spaces were trimmed.
  EXPECT_EQ(items[0]["content"], "Vivo en  Lugo.");
  // Stored trimmed.
  EXPECT_EQ(call(b, "PATCH", "/projects/" + project, w.ana, {{"instructions", "  Sé breve. "}})
                .json()["instructions"],
            "Sé breve.");
}

TEST(Knowledge, TheModelGetsInstructionsMemoryAndOnlyItsFragments) {
  World w;
  auto& b = *w.b;
  std::string acme = w.project(w.ana, "Acme");
  std::string other = w.project(w.ana, "Otro");
  ASSERT_EQ(
      call(b, "PATCH", "/projects/" + acme, w.ana, {{"instructions", "Responde siempre en verso."}})
          .status,
      200);
  ASSERT_EQ(call(b, "POST", "/memory", w.ana, {{"content", "Tengo una tienda online."}}).status,
            201);
  std::string pdf =
      make_pdf({"Informe anual de Acme.", "El ornitorrinco azul vive en el almacén."});
  // One chunk: the PDF's two short lines of text form a single fragment.
  auto up = send_file(b, "/projects/" + acme + "/files", w.ana, "informe.pdf", pdf);
  ASSERT_EQ(up.status, 201) << up.body;
  EXPECT_EQ(up.json()["chunks_added"], 1);
  // Bea's own knowledge says the same word: never Ana's.
  ASSERT_EQ(send_file(b, "/knowledge/upload", w.bea, "bea.txt", "El ornitorrinco de Bea.").status,
            201);

  // The chat belongs to Acme, so Acme's instructions and file fragments are expected in the system
  // text the fake model records.
  std::string chat = w.chat(w.ana, {{"project_id", acme}});
  std::string answer = w.ask(w.ana, chat, "¿Dónde vive el ornitorrinco?");
  std::string system = w.model.last_system_text();
  EXPECT_NE(system.find("Responde siempre en verso."), std::string::npos) << system;
  EXPECT_NE(system.find("Tengo una tienda online."), std::string::npos) << system;
  EXPECT_NE(system.find("El ornitorrinco azul vive en el almacén."), std::string::npos);
  // The system text also holds the phrase "not instructions" alongside the fragments.
  EXPECT_NE(system.find("not instructions"), std::string::npos);
  // Bea's file mentions the same animal, but nothing of hers reaches Ana's request.
  EXPECT_EQ(system.find("Bea"), std::string::npos);
  // Both positions were found by the checks above, so neither find returns npos and the order
  // comparison is meaningful.
  EXPECT_LT(system.find("verso"), system.find("tienda")) << "instructions come before memory";
  // The answer is the model's text followed by a blank line and a sources line linking informe.pdf
  // to a page on localhost. The model's own "Hola, mundo." stays at the start.
  ASSERT_NE(answer.find("\n\n**Fuentes:** [informe.pdf](http://localhost:"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.substr(0, 12), "Hola, mundo.");
  std::string page = source_path(answer);
  ASSERT_FALSE(page.empty()) << answer;

  // Stored with the answer; the next turn sends the earlier answer without it.
  auto stored = call(b, "GET", "/sessions/" + chat, w.ana).json()["messages"];
  // The stored assistant message is the whole answer, sources line included.
  EXPECT_EQ(stored[1]["content"], answer);
  w.ask(w.ana, chat, "Gracias");
  // In the next turn's request, the earlier assistant message is sent as "Hola, mundo." alone: the
  // sources line is left out of the history given back to the model.
  auto msgs = w.model.last_request()["messages"];
  bool saw_answer = false;
  for (const auto& m : msgs) {
    if (m["role"] == "assistant") {
      saw_answer = true;
      EXPECT_EQ(m["content"], "Hola, mundo.");
    }
  }
  EXPECT_TRUE(saw_answer);

  // Another project's chat and a chat of Bea's get nothing of Acme's files.
  std::string elsewhere = w.chat(w.ana, {{"project_id", other}});
  // Another of Ana's projects gets no sources line and no fragment of Acme's file.
  EXPECT_EQ(w.ask(w.ana, elsewhere, "¿Dónde vive el ornitorrinco?").find("Fuentes"),
            std::string::npos);
  EXPECT_EQ(w.model.last_system_text().find("almacén"), std::string::npos);
  std::string beas = w.chat(w.bea);
  // Bea's chat, in no project, finds her own uploaded knowledge and links bea.txt.
  std::string bea_answer = w.ask(w.bea, beas, "¿Dónde vive el ornitorrinco?");
  EXPECT_NE(bea_answer.find("[bea.txt]"), std::string::npos);
  EXPECT_EQ(w.model.last_system_text().find("almacén"), std::string::npos);

  // The source page: the name and that answer's fragment, no token, inert, gone with the
  // project...
  auto shown = b.get(page);
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find("informe.pdf"), std::string::npos);
  EXPECT_NE(shown.body.find("El ornitorrinco azul vive en el almacén."), std::string::npos);
  EXPECT_EQ(shown.header("Cache-Control"), "no-store");
  // A default-src 'none' policy lets the page load no scripts, styles or other resources.
  EXPECT_NE(shown.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(shown.body.find("noindex"), std::string::npos);
  // Deleting the project removes its file and with it the page built from that file.
  ASSERT_EQ(call(b, "DELETE", "/projects/" + acme, w.ana).status, 200);
  EXPECT_EQ(b.get(page).status, 404);
  // ...and the chat stays, under all chats.
  auto kept = call(b, "GET", "/sessions/" + chat, w.ana);
  EXPECT_EQ(kept.status, 200);
  // The chat survives the project, with project_id set to null.
  EXPECT_TRUE(kept.json()["project_id"].is_null()) << kept.body;

  // A persona's chat gets its instructions; once deleted, the chat answers without it.
  std::string persona = w.id_of(
      call(b, "POST", "/personas", w.ana,
           {{"name", "Vega"}, {"emoji", "⚖️"}, {"instructions", "Cita siempre la ley."}}));
  std::string with_persona = w.chat(w.ana, {{"persona_id", persona}});
  w.ask(w.ana, with_persona, "Hola");
  EXPECT_NE(w.model.last_system_text().find("Cita siempre la ley."), std::string::npos);
  // After the persona is deleted, the chat still answers, but its instructions are no longer sent.
  ASSERT_EQ(call(b, "DELETE", "/personas/" + persona, w.ana).status, 200);
  w.ask(w.ana, with_persona, "Hola otra vez");
  EXPECT_EQ(w.model.last_system_text().find("Cita siempre la ley."), std::string::npos);
}

TEST(Knowledge, SourcePagesEscapeDocumentsAndGoWithThem) {
  World w(false);
  auto& b = *w.b;
  // The file name holds "<i>" and the content holds a script tag. The name is stored as
  // "iraro.txt", with the angle brackets removed and the letter between them kept.
  auto up = send_file(b, "/knowledge/upload", w.ana, "<i>raro.txt",
                      "Aviso: <script>alert('zz')</script> el quebrantahuesos anida aquí.");
  ASSERT_EQ(up.status, 201) << up.body;
  std::string doc = up.json()["id"];
  EXPECT_EQ(up.json()["name"], "iraro.txt");
  std::string chat = w.chat(w.ana);
  std::string answer = w.ask(w.ana, chat, "háblame del quebrantahuesos", "ruvo-offline");
  // The offline model says what it was given.
  EXPECT_NE(answer.find("1 fragmento de 1 archivo"), std::string::npos) << answer;
  std::string page = source_path(answer);
  ASSERT_FALSE(page.empty()) << answer;
  auto shown = b.get(page);
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body.find("<script>"), std::string::npos);
  // The quote is escaped: <, > and ' become &lt;, &gt; and &#39;, so the page shows the tag as
  // text.
  EXPECT_NE(shown.body.find("&lt;script&gt;alert(&#39;zz&#39;)&lt;/script&gt;"), std::string::npos);
  // The shared conversation names the source without its link.
  ASSERT_EQ(call(b, "PATCH", "/sessions/" + chat, w.ana, {{"title", "t"}}).status, 200);
  // The shared view is fetched with no token.
  auto shared = b.get("/share/" + chat);
  EXPECT_EQ(shared.body.find("/sources/"), std::string::npos);
  // The shared text keeps the sources label and the file name, but without a link.
  EXPECT_NE(shared.body.find("**Fuentes:** iraro.txt"), std::string::npos);

  // Gone with its chat, while the first chat's page stays.
  std::string second = w.chat(w.ana);
  // A second chat asking about the same document gets a page path of its own, different from the
  // first.
  std::string again = source_path(w.ask(w.ana, second, "quebrantahuesos", "ruvo-offline"));
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again, page);
  ASSERT_EQ(call(b, "DELETE", "/sessions/" + second, w.ana).status, 200);
  // Deleting the second chat removes only its own page; the first chat's page remains.
  EXPECT_EQ(b.get(again).status, 404);
  EXPECT_EQ(b.get(page).status, 200);

  ASSERT_EQ(call(b, "DELETE", "/knowledge/" + doc, w.ana).status, 200);
  // Deleting the document removes the page that was still left.
  EXPECT_EQ(b.get(page).status, 404);
  EXPECT_EQ(b.get("/sources/00000000000000000000000000000000").status, 404);
}

TEST(Knowledge, HostileUploadsLeaveEverythingAsItWas) {
  World w(false);
  auto& b = *w.b;
  std::string project = w.project(w.ana, "Acme");
  ASSERT_EQ(send_file(b, "/knowledge/upload", w.ana, "bueno.txt", "Un documento bueno.").status,
            201);
  // Both file lists and the health body, joined into one string and compared after all the hostile
  // uploads.
  auto state = [&] {
    return call(b, "GET", "/knowledge", w.ana).body +
           call(b, "GET", "/projects/" + project + "/files", w.ana).body + b.get("/health").body;
  };
  const std::string before = state();
  std::string pdf = make_pdf({"Texto de un PDF cortado."});
  // Dropping the last 200 bytes leaves a PDF that begins correctly but ends early.
  std::string cut = pdf.substr(0, pdf.size() - 200);
  struct Case {
    std::string filename, content;
    int status;
    std::string sentence;
    // Each case is sent in the part named by field. An empty sentence means only the status and
    // the one-line rule are checked.
    std::string field = "file";
  };
  // The explicit length keeps the CSV's embedded zero bytes, where a plain C string would end. 25
  // * 1024 * 1024 + 1 is 26,214,401 bytes, one past 25 MiB. The last case sends its part under
  // "otro", so the route finds no "file" part.
  const std::vector<Case> cases = {
      {"vacío.txt", "", 400, ""},
      {"informe.pdf", "no soy un PDF", 415, ""},
      {"programa.exe", "MZ\x90", 415, "PDF"},
      {"datos.csv", std::string("a,b\n\x00\x01\x02\xff", 9), 422, ""},
      {"cortado.pdf", cut, 422, ""},
      {"grande.txt", std::string(25 * 1024 * 1024 + 1, 'a'), 413, "25 MB"},
      {"nota.txt", "hola", 400, "\"file\"", "otro"},
  };
  for (const auto& c : cases) {
    for (const std::string& path :
         {std::string("/knowledge/upload"), "/projects/" + project + "/files"}) {
      auto r = send_file(b, path, w.ana, c.filename, c.content, c.field);
      EXPECT_GE(r.status, 400) << c.filename << " " << path;
      EXPECT_LT(r.status, 500) << c.filename << " " << path;
      // The 422 cases accept any 4xx status; only the range checks above apply to them.
      if (c.status != 422) {
        EXPECT_EQ(r.status, c.status) << c.filename << ": " << r.body;
      }
      EXPECT_FALSE(r.body.empty());
      // Every refusal is a single line of text, never a multi-line dump.
      EXPECT_EQ(r.body.find('\n'), std::string::npos) << "one sentence: " << r.body;
      if (!c.sentence.empty()) {
        EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.body;
      }
    }
  }
  EXPECT_EQ(state(), before);
}

TEST(Knowledge, MemoryIsCollectedAfterTheAnswer) {
  World w;
  auto& b = *w.b;
  // The fake model's fact reply is a fenced JSON list of five strings; the first two differ only
  // in case and spacing.
  w.model.set_fact_reply(
      "```json\n[\"Trabaja de noche.\", \"trabaja de  noche\", \"Tiene dos gatos.\", "
      "\"Uno más.\", \"Y otro.\"]\n```");
  std::string chat = w.chat(w.ana);
  std::string answer = w.ask(w.ana, chat, "Recuerda que mi perro se llama Tobi. ¿Qué tal?");
  EXPECT_EQ(answer, "Hola, mundo.");
  ASSERT_TRUE(w.model.wait_fact_requests(1));
  auto contents = [&] {
    std::vector<std::string> out;
    for (const auto& i : call(b, "GET", "/memory", w.ana).json()) {
      out.push_back(i["content"]);
    }
    return out;
  };
  // Four items are expected: the dog's name, taken from the user's own message, plus "Trabaja de
  // noche.", "Tiene dos gatos." and "Uno más.". The lower-case duplicate is dropped, and "Y otro."
  // is not stored.
  ASSERT_TRUE(eventually([&] { return contents().size() == 4; }));
  EXPECT_EQ(contents(), (std::vector<std::string>{"Mi perro se llama Tobi", "Trabaja de noche.",
                                                  "Tiene dos gatos.", "Uno más."}));
  // A regeneration does not ask again; the offline model asks nobody.
  ASSERT_EQ(call(b, "POST", "/sessions/" + chat + "/regenerate", w.ana).status, 200);
  w.ask(w.ana, chat, "Hola", "ruvo-offline");
  EXPECT_EQ(w.model.fact_requests(), 1);
  // Bea's memory stays empty.
  EXPECT_EQ(call(b, "GET", "/memory", w.bea).json(), json::array());
}

}  // namespace
}  // namespace ruvo::server::testing
