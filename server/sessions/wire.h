#pragma once
// The sessions family's JSON: request bodies read into structs (through http::FieldReader, so
// every problem is a sentence for a 400) and answers written from stored rows, in the field
// names the page reads. Handlers see only the structs.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/response.h"
#include "sessions/chat_store.h"

namespace ruvo::server::sessions {

inline constexpr size_t k_max_message = 200000;
inline constexpr size_t k_max_title = 500;
/// Images and files travel inside the message's JSON body as base64.
inline constexpr size_t k_attachments_limit = 64 * 1024 * 1024;

/// POST /sessions (the body may be empty).
struct NewSession {
  std::string project_id;  // "" for none
  std::string persona_id;  // "" for none
};
NewSession read_new_session(http::FieldReader& f);

/// PATCH /sessions/{id}: only what is present changes.
struct SessionChange {
  std::optional<std::string> title;
  std::optional<bool> pinned;
  std::optional<bool> archived;
};
SessionChange read_session_change(http::FieldReader& f);

/// A file sent with a message; kept with it so later turns send it again.
struct AttachedFile {
  std::string name;
  std::string data;  // base64, checked to decode
};

/// POST /sessions/{id}/stream.
struct NewMessage {
  std::string content;
  std::string model;                // "" for the default
  std::vector<std::string> images;  // data URLs of images
  std::vector<AttachedFile> files;
};
NewMessage read_new_message(http::FieldReader& f);

/// POST /sessions/{id}/edit: the user message at `index` (as the page counts) gets `content`.
struct MessageEdit {
  std::int64_t index = 0;
  std::string content;
};
MessageEdit read_message_edit(http::FieldReader& f);

/// POST /sessions/{id}/messages/{mid}/rate: "up", "down", or nothing (absent or null clears).
std::optional<std::string> read_rating(http::FieldReader& f);

/// The stored forms of a message's attachments (the `images` and `files` columns).
std::string images_column(const std::vector<std::string>& images);
std::string files_column(const std::vector<AttachedFile>& files);

nlohmann::json session_json(const SessionRow& r);
nlohmann::json message_json(const MessageRow& m);
/// One conversation with its messages (GET /sessions/{id}, and each entry of the export).
nlohmann::json conversation_json(const SessionRow& r, const std::vector<MessageRow>& messages);
nlohmann::json session_list_json(const std::vector<SessionRow>& sessions);
nlohmann::json search_json(const std::vector<SearchHit>& hits);
nlohmann::json compacted_json(size_t count);
nlohmann::json ticket_json(const std::string& ticket);
nlohmann::json imported_json(size_t conversations, size_t messages);
nlohmann::json ok_json();

/// The export document's own header; every family's part joins it (`add_export_part`).
nlohmann::json export_header(const std::string& exported_at);
void add_export_part(nlohmann::json& document, nlohmann::json part);
/// The sessions family's part of the export: {"conversations": [...]}.
nlohmann::json conversations_export_json(const std::vector<Conversation>& conversations);

}  // namespace ruvo::server::sessions
