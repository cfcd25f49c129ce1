#include "workspace/wire.h"

namespace ruvo::server::workspace {

using nlohmann::json;

json state_json(const StateView& s) {
  return {{"connected", s.connected},
          {"path", s.path},
          {"name", s.name},
          {"can_connect", s.can_connect}};
}

json entries_json(const std::vector<Entry>& entries) {
  json list = json::array();
  for (const auto& e : entries) {
    list.push_back({{"name", e.name}, {"path", e.path}, {"type", e.is_dir ? "dir" : "file"}});
  }
  return {{"entries", list}};
}

json preview_json(std::string_view path, const std::string& content) {
  return {{"path", path}, {"content", content}};
}

int status_of(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::BadPath:
    case FsErrorKind::WrongType:
      return 400;
    case FsErrorKind::Outside:
    case FsErrorKind::Refused:
      return 403;
    case FsErrorKind::NotFound:
      return 404;
    case FsErrorKind::Unsupported:
      return 503;
    case FsErrorKind::Io:
      return 500;
  }
  return 500;
}

}  // namespace ruvo::server::workspace
