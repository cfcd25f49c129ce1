#pragma once
// Conversation rows as the routes use them. Every lookup is scoped to the owner.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services.h"
#include "store/store.h"

namespace ruvo::server::sessions {

struct SessionRow {
  std::string id;
  std::string title;
  std::string project_id;
  std::string persona_id;
  bool pinned = false;
  bool archived = false;
  std::string summary;  // what compaction folded away, for the model
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct MessageRow {
  std::string id;
  std::int64_t seq = 0;
  std::string role;
  std::string content;
  std::string thinking;
  std::string provider;  // "" for user messages
  std::string images;    // JSON array of data URLs
  std::string files;     // JSON array of {"name", "data" (base64)}: sent again on every turn
  std::string rating;    // "", "up" or "down"
  bool media = false;
  bool compacted = false;
  std::string created_at;  // ISO-8601
  /// Hidden until its answer commits: the new tail of an edit or a regeneration, so the old
  /// one stays whole when the model fails (or the process dies) before that.
  bool draft = false;
};

/// A conversation with its messages, as the export carries it.
struct Conversation {
  SessionRow session;
  std::vector<MessageRow> messages;
};

/// One conversation that matched a search, with the best matching passage.
struct SearchHit {
  std::string session_id;
  std::string title;
  std::string snippet;
};

/// "s" / "m" followed by 24 random hex characters. Message identifiers never begin with "a":
/// the page reserves that for answers it has not stored yet.
std::string new_id(char prefix);
/// Current time as ISO-8601 UTC with milliseconds.
std::string iso_now();
/// An epoch time as ISO-8601 UTC.
std::string iso_of(std::int64_t seconds);

std::optional<SessionRow> find_session(Services& s, const std::string& id, std::int64_t user_id);
/// Any user's session (the public share page).
std::optional<SessionRow> find_session_public(Services& s, const std::string& id);
/// The committed messages of a conversation, oldest first, or the database's error.
Result<std::vector<MessageRow>> read_messages(Services& s, const std::string& session_id);
/// The same, empty when the database fails (logged).
std::vector<MessageRow> load_messages(Services& s, const std::string& session_id);
/// The owner's conversations, archived or not, optionally of one project ("" for any); the
/// most recently active first.
Result<std::vector<SessionRow>> list_sessions(Services& s, std::int64_t user_id, bool archived,
                                              const std::string& project_id);
/// Every conversation of the owner with its messages, oldest first.
std::vector<Conversation> load_conversations(Services& s, std::int64_t user_id);
/// Conversations of the owner whose committed messages match an FTS5 expression, best
/// first, one hit per conversation, at most `max_hits`.
Result<std::vector<SearchHit>> search_messages(Services& s, std::int64_t user_id,
                                               const std::string& match, size_t max_hits);

/// Appends a message at the end of the conversation; returns its identifier.
Result<std::string> append_message(store::Db& db, const std::string& session_id,
                                   const MessageRow& m);
/// The same in a transaction of its own.
Result<std::string> append_message(Services& s, const std::string& session_id,
                                   const MessageRow& m);
/// Writes the text of an answer so far (streaming) or at its end.
Status update_answer(store::Db& db, const std::string& message_id, const MessageRow& m);
/// The same in a transaction of its own.
Status update_answer(Services& s, const std::string& message_id, const MessageRow& m);
/// Sets the title from the first message when the conversation has none yet.
void title_from_first_message(store::Db& db, const std::string& session_id,
                              const std::string& text);

}  // namespace ruvo::server::sessions
