/*
 * Reads request bodies into the family's structs through http::FieldReader, adding checks of its
 * own, and builds every JSON answer from stored rows. Readers do not stop on bad input with an
 * exception: they call refuse, which leaves the sentence in the reader for the handler, and they
 * return whatever was read. Writers turn empty stored text into JSON null where a field can be
 * missing, and the export helpers merge each family's part into one document.
 */
#include "sessions/wire.h"

#include "model/base64.h"

namespace ruvo::server::sessions {

using nlohmann::json;

namespace {

// Generous: the body's own limit is what bounds attachments.
constexpr size_t k_max_attachments = 1000;
// Bound on the project, persona and model ids read from bodies.
constexpr size_t k_max_id = 200;

// Stored empty text becomes JSON null, as for no project, no persona or no rating.
json text_or_null(const std::string& s) { return s.empty() ? json() : json(s); }

}  // namespace

NewSession read_new_session(http::FieldReader& f) {
  NewSession out;
  out.project_id = f.optional_text("project_id", {}, k_max_id);
  out.persona_id = f.optional_text("persona_id", {}, k_max_id);
  return out;
}

SessionChange read_session_change(http::FieldReader& f) {
  SessionChange out;
  out.title = f.maybe_text("title", k_max_title, "The title must be text of at most 500 bytes.");
  out.pinned = f.optional_boolean("pinned");
  out.archived = f.optional_boolean("archived");
  return out;
}

NewMessage read_new_message(http::FieldReader& f) {
  NewMessage out;
  out.content = f.text("content", k_max_message);
  out.model = f.optional_text("model", {}, k_max_id);
  out.images = f.text_list("images", k_max_attachments, k_attachments_limit);
  for (const auto& image : out.images) {
    // rfind at position 0 is a prefix test; only the first bad image is reported.
    if (image.rfind("data:image/", 0) != 0) {
      f.refuse("Each image must be a data URL of an image.");
      break;
    }
  }
  // Errors in an item's own fields are reported through f, with a path such as files[0].data, so
  // the f.ok() check ends the loop at the first one. The data is only checked to decode; the
  // base64 text itself is what gets stored.
  for (auto& item : f.objects("files", k_max_attachments)) {
    AttachedFile file;
    file.data = item.text("data", k_attachments_limit);
    file.name = item.optional_text("name", "archivo", 1000);
    if (!f.ok()) {
      break;
    }
    if (!model::base64_decode(file.data)) {
      f.refuse("A file's data is not valid base64.");
      break;
    }
    out.files.push_back(std::move(file));
  }
  return out;
}

MessageEdit read_message_edit(http::FieldReader& f) {
  MessageEdit out;
  out.content = f.text("content", k_max_message);
  // The whole int64 range passes here; a value that is not a whole number is refused by f.integer.
  out.index = f.integer("index", INT64_MIN, INT64_MAX);
  return out;
}

std::optional<std::string> read_rating(http::FieldReader& f) {
  constexpr const char* k_problem = "The rating must be \"up\", \"down\" or null.";
  // A value that is not text is refused with this same sentence, and absent or null yields
  // nullopt; text other than up or down is refused next.
  auto rating = f.maybe_text("rating", 8, k_problem);
  if (rating && *rating != "up" && *rating != "down") {
    f.refuse(k_problem);
    return std::nullopt;
  }
  return rating;
}

std::string images_column(const std::vector<std::string>& images) { return json(images).dump(); }

std::string files_column(const std::vector<AttachedFile>& files) {
  json out = json::array();
  for (const auto& f : files) {
    out.push_back({{"name", f.name}, {"data", f.data}});
  }
  return out.dump();
}

json session_json(const SessionRow& r) {
  return {{"id", r.id},
          {"title", r.title},
          {"pinned", r.pinned},
          {"archived", r.archived},
          {"project_id", text_or_null(r.project_id)},
          {"persona_id", text_or_null(r.persona_id)},
          {"created_at", iso_of(r.created_at)},
          {"updated_at", iso_of(r.updated_at)}};
}

json message_json(const MessageRow& m) {
  json j = {{"id", m.id}, {"role", m.role}, {"content", m.content}, {"created_at", m.created_at}};
  if (m.role == "user") {
    // Parsed without exceptions, so a column that is not valid JSON, or an empty list, simply
    // leaves images out.
    auto images = json::parse(m.images, nullptr, false);
    if (images.is_array() && !images.empty()) {
      j["images"] = std::move(images);
    }
  } else {
    // Every non-user message carries provider (defaulting to "ruvo") and rating (null when unset),
    // while thinking and media appear only when present.
    j["provider"] = m.provider.empty() ? "ruvo" : m.provider;
    if (!m.thinking.empty()) {
      j["thinking"] = m.thinking;
    }
    j["rating"] = text_or_null(m.rating);
    if (m.media) {
      j["media"] = true;
    }
  }
  return j;
}

json conversation_json(const SessionRow& r, const std::vector<MessageRow>& messages) {
  json out = session_json(r);
  json list = json::array();
  for (const auto& m : messages) {
    list.push_back(message_json(m));
  }
  out["messages"] = std::move(list);
  return out;
}

json session_list_json(const std::vector<SessionRow>& sessions) {
  json list = json::array();
  for (const auto& s : sessions) {
    list.push_back(session_json(s));
  }
  return list;
}

json search_json(const std::vector<SearchHit>& hits) {
  json results = json::array();
  for (const auto& h : hits) {
    results.push_back({{"session_id", h.session_id}, {"title", h.title}, {"snippet", h.snippet}});
  }
  return {{"results", std::move(results)}};
}

json compacted_json(size_t count) { return {{"compacted", count}}; }

json ticket_json(const std::string& ticket) { return {{"ticket", ticket}}; }

json imported_json(size_t conversations, size_t messages) {
  return {{"imported", conversations}, {"messages", messages}};
}

json ok_json() { return {{"ok", true}}; }

json export_header(const std::string& exported_at) {
  return {{"format", "ruvo-export"}, {"version", 1}, {"exported_at", exported_at}};
}

// A part that is not an object is ignored; otherwise each top-level key is moved in, replacing any
// key of the same name already in the document.
void add_export_part(json& document, json part) {
  if (!part.is_object()) {
    return;
  }
  for (auto it = part.begin(); it != part.end(); ++it) {
    document[it.key()] = std::move(it.value());
  }
}

json conversations_export_json(const std::vector<Conversation>& conversations) {
  json list = json::array();
  for (const auto& c : conversations) {
    list.push_back(conversation_json(c.session, c.messages));
  }
  return {{"conversations", std::move(list)}};
}

}  // namespace ruvo::server::sessions
