/*
 * Turns the text of a ChatGPT or Claude conversations export into ImportedChat values without
 * touching the database. parse_chat_export parses the JSON and unwraps an optional "conversations"
 * wrapper. It then hands each array element to read_chatgpt or read_claude, depending on which key
 * the element carries. The ChatGPT reader climbs a parent-linked node map from one leaf to the
 * root and reverses what it collected, while the Claude reader takes a flat list in order. A
 * malformed element makes the whole call fail, and times that cannot be read become 0.
 */
#include "sessions/import.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "http/json.h"

namespace ruvo::server::sessions {

namespace {

using nlohmann::json;

// A missing key and a value of another JSON type both give an empty string, so callers treat
// absent and non-text fields alike.
std::string text_of(const json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Times outside years 1970..9999 are treated as unknown: converting a huge double to an
// integer is undefined, and no real conversation was written there.
constexpr double k_latest_epoch = 253402300799.0;  // 9999-12-31T23:59:59Z

// Reads seconds stored as a JSON number; any fraction is truncated, so 1714558830.9 gives
// 1714558830.
std::int64_t epoch_of_number(const json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) {
    return 0;
  }
  double v = it->get<double>();
  // Written as a negated conjunction so that NaN, which fails every comparison, also becomes 0, as
  // do negative values and anything past the cap.
  if (!(v >= 0.0 && v <= k_latest_epoch)) {
    return 0;
  }
  return static_cast<std::int64_t>(v);
}

// "2024-05-01T10:20:30.123456Z" or with an offset; 0 when unreadable.
std::int64_t epoch_of_iso(const std::string& s) {
  std::tm tm{};
  // strptime reads only up to whole seconds and returns where it stopped, which the steps below
  // use to find the zone.
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) {
    return 0;
  }
  if (tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 1970) {
    return 0;
  }
  // timegm takes the fields as UTC; any offset is applied afterwards.
  std::int64_t t = timegm(&tm);
  // Skips a fractional part such as ".123456" so that the zone designator comes next; a "Z" or no
  // designator leaves t unchanged.
  while (*end == '.' || (*end >= '0' && *end <= '9')) {
    ++end;
  }
  // An offset needs at least "+hh:mm" left, and its hours and minutes are read at fixed positions.
  // For "10:20:30+02:00" the local time is two hours ahead of UTC, so 7200 seconds are subtracted.
  if ((*end == '+' || *end == '-') && std::strlen(end) >= 6) {
    int sign = *end == '+' ? 1 : -1;
    int hh = std::atoi(std::string(end + 1, 2).c_str());
    int mm = std::atoi(std::string(end + 4, 2).c_str());
    t -= sign * (hh * 3600 + mm * 60);
  }
  return t;
}

// ChatGPT keeps a tree of messages (edits and regenerations branch it); the conversation the
// user last saw is the path from `current_node` up to the root.
Result<ImportedChat> read_chatgpt(const json& c) {
  ImportedChat chat;
  chat.title = text_of(c, "title");
  chat.created_at = epoch_of_number(c, "create_time");
  const auto& mapping = c["mapping"];
  if (!mapping.is_object()) {
    return Error{"A ChatGPT conversation has no message tree."};
  }
  // A tree has at most one step per node; a walk that revisits a node or runs longer than
  // that is reading a damaged file, which is refused rather than followed forever.
  const size_t step_cap = mapping.size() + 1;
  const char* loops = "A ChatGPT conversation's message tree loops back on itself; the file is damaged.";
  // If a current_node is given but is not a key of the map, the climb below stops at once and the
  // chat has no messages.
  std::string node = text_of(c, "current_node");
  if (node.empty()) {
    // Older exports have no current node: take the leaf reached by following first children.
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
      // The root is the first object node whose parent is null or missing; the descent then
      // follows each node's first child until it reaches a node without one.
      if (it.value().is_object() && it.value().value("parent", json()).is_null()) {
        node = it.key();
        break;
      }
    }
    std::unordered_set<std::string> visited{node};
    auto it = mapping.find(node);
    while (it != mapping.end() && it->is_object()) {
      auto kids = it->find("children");
      if (kids == it->end() || !kids->is_array() || kids->empty() || !(*kids)[0].is_string()) {
        break;
      }
      node = (*kids)[0].get<std::string>();
      // A repeated id means the child links form a cycle, and the size check also bounds the
      // descent.
      if (!visited.insert(node).second || visited.size() > step_cap) {
        return Error{loops};
      }
      it = mapping.find(node);
    }
  }
  std::vector<ImportedMessage> reversed;
  std::unordered_set<std::string> seen;
  // Climbs from the chosen leaf through parent links, ending at a node with no string parent or at
  // an id the map lacks.
  while (!node.empty() && mapping.contains(node)) {
    if (!seen.insert(node).second || seen.size() > step_cap) {
      return Error{loops};
    }
    const auto& n = mapping[node];
    if (!n.is_object()) {
      return Error{"A ChatGPT message node is not an object."};
    }
    const auto& m = n.value("message", json());
    if (m.is_object()) {
      std::string role = m.value("author", json::object()).is_object()
                             ? text_of(m.value("author", json::object()), "role")
                             : std::string();
      const auto& meta = m.value("metadata", json::object());
      // Nodes flagged hidden in metadata are dropped, as are roles other than user and assistant
      // and nodes that yield no text.
      bool hidden = meta.is_object() && meta.value("is_visually_hidden_from_conversation", false);
      const auto& content = m.value("content", json::object());
      std::string text;
      // Text parts are joined with a blank line, and empty strings and non-string parts are
      // dropped, so the parts "a", "", an object and "b" give "a\n\nb".
      if (content.is_object() && content.contains("parts") && content["parts"].is_array()) {
        for (const auto& part : content["parts"]) {
          if (part.is_string() && !part.get_ref<const std::string&>().empty()) {
            if (!text.empty()) {
              text += "\n\n";
            }
            text += part.get<std::string>();
          }
        }
      } else if (content.is_object() && content.contains("text") && content["text"].is_string()) {
        text = content["text"].get<std::string>();
      }
      if ((role == "user" || role == "assistant") && !hidden && !text.empty()) {
        reversed.push_back({role, text, epoch_of_number(m, "create_time")});
      }
    }
    const auto& parent = n.value("parent", json());
    node = parent.is_string() ? parent.get<std::string>() : std::string();
  }
  // Messages were collected leaf first, so reversing them puts the oldest first.
  chat.messages.assign(reversed.rbegin(), reversed.rend());
  return chat;
}

Result<ImportedChat> read_claude(const json& c) {
  ImportedChat chat;
  chat.title = text_of(c, "name");
  chat.created_at = epoch_of_iso(text_of(c, "created_at"));
  if (!c["chat_messages"].is_array()) {
    return Error{"A Claude conversation has no message list."};
  }
  for (const auto& m : c["chat_messages"]) {
    if (!m.is_object()) {
      return Error{"A Claude message is not an object."};
    }
    std::string sender = text_of(m, "sender");
    // Senders other than human and assistant get an empty role, and such messages are dropped
    // below.
    std::string role = sender == "human" ? "user" : sender == "assistant" ? "assistant" : "";
    std::string text = text_of(m, "text");
    // The flat text field wins; only when it is empty are the content blocks of type text joined
    // instead.
    if (text.empty() && m.contains("content") && m["content"].is_array()) {
      for (const auto& part : m["content"]) {
        if (part.is_object() && text_of(part, "type") == "text") {
          if (!text.empty()) {
            text += "\n\n";
          }
          text += text_of(part, "text");
        }
      }
    }
    // Attached documents travel as their extracted text.
    if (m.contains("attachments") && m["attachments"].is_array()) {
      for (const auto& a : m["attachments"]) {
        // Each attachment with extracted text appends a blank line, its file name, a colon and the
        // text, even when the message had no text of its own.
        if (a.is_object() && !text_of(a, "extracted_content").empty()) {
          text += "\n\n" + text_of(a, "file_name") + ":\n" + text_of(a, "extracted_content");
        }
      }
    }
    if (!role.empty() && !text.empty()) {
      chat.messages.push_back({role, text, epoch_of_iso(text_of(m, "created_at"))});
    }
  }
  return chat;
}

}  // namespace

Result<std::vector<ImportedChat>> parse_chat_export(std::string_view file) {
  http::JsonProblem problem = http::JsonProblem::None;
  json doc = http::parse_json(file, problem);
  // Nesting that is too deep is reported apart from other parse problems, so the message can say
  // why the file was refused.
  if (problem == http::JsonProblem::TooDeep) {
    return Error{"The file is nested too deeply to be a conversations export."};
  }
  if (problem != http::JsonProblem::None) {
    return Error{"The file is not valid JSON; it may be incomplete or damaged."};
  }
  // Some tools wrap the list in an object. Moved out, never copied: copies recurse.
  if (doc.is_object() && doc.contains("conversations") && doc["conversations"].is_array()) {
    json inner = std::move(doc["conversations"]);
    doc = std::move(inner);
  }
  const char* not_export =
      "The file is not a conversations.json export from ChatGPT or Claude.";
  if (!doc.is_array()) {
    return Error{not_export};
  }
  std::vector<ImportedChat> chats;
  for (const auto& c : doc) {
    if (!c.is_object()) {
      return Error{not_export};
    }
    // A "mapping" key selects the ChatGPT reader even when "chat_messages" is also present; an
    // element with neither key rejects the file.
    Result<ImportedChat> chat = c.contains("mapping")         ? read_chatgpt(c)
                                : c.contains("chat_messages") ? read_claude(c)
                                                              : Result<ImportedChat>(Error{not_export});
    // One bad conversation fails the whole file, so the route stores all of it or nothing.
    if (!chat) {
      return Error{chat.error()};
    }
    chats.push_back(std::move(chat.value()));
  }
  return chats;
}

}  // namespace ruvo::server::sessions
