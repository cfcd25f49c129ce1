/*
 * Reads typed command arguments: each optional specialization fetches the field through raw, which
 * folds absence and JSON null together, checks the JSON shape, and throws an ArgError built by
 * invalid with a reason from invalid_type and describe_json. required, in the header, wraps
 * optional and adds the missing-key message, so a missing key and a wrong shape give different
 * texts.
 */
#include "args.hpp"

#include <charconv>

namespace ruvo::bridge {
namespace {

// Static fallback so the m_object reference has something to bind to when the argument is not an
// object; every lookup then finds nothing.
const Json k_empty_object = Json::object();

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string: {
      std::string s = value.get<std::string>();
      // Cutting to 64 bytes plus ... keeps long inputs out of messages; the cut may split a UTF-8
      // sequence, which the replace handler turns into a replacement character instead of
      // throwing.
      if (s.size() > 64) {
        s = s.substr(0, 64) + "...";
      }
      return "string " + Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Keeps a reference, not a copy, to an object argument, so that Json must outlive this Args.
Args::Args(std::string_view command, const Json& object)
    : m_command(command), m_object(object.is_object() ? object : k_empty_object) {}

const Json* Args::raw(std::string_view key) const {
  auto it = m_object.find(key);
  if (it == m_object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

ArgError Args::invalid(std::string_view key, std::string_view reason) const {
  return ArgError("invalid args `" + std::string(key) + "` for command `" + m_command +
                  "`: " + std::string(reason));
}

template <>
std::optional<std::string> Args::optional<std::string>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  if (!v->is_string()) {
    throw invalid(key, invalid_type(*v, "a string"));
  }
  return v->get<std::string>();
}

template <>
std::optional<bool> Args::optional<bool>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  if (!v->is_boolean()) {
    throw invalid(key, invalid_type(*v, "a boolean"));
  }
  return v->get<bool>();
}

template <>
std::optional<int64_t> Args::optional<int64_t>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  // Signed and unsigned integers both count as integers here; only unsigned values above
  // INT64_MAX, such as 9223372036854775808, and all floats are refused.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
    return v->get<int64_t>();
  }
  throw invalid(key, invalid_type(*v, "i64"));
}

template <>
std::optional<uint32_t> Args::optional<uint32_t>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  // Non-negative integers parse as unsigned, so -1 fails this test, as do 4294967296 (over
  // UINT32_MAX) and 1.5.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(v->get<uint64_t>());
  }
  throw invalid(key, invalid_type(*v, "u32"));
}

template <>
std::optional<double> Args::optional<double>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  if (!v->is_number()) {
    throw invalid(key, invalid_type(*v, "f64"));
  }
  return v->get<double>();
}

// No shape check: any present non-null value is returned as is, so this never throws.
template <>
std::optional<Json> Args::optional<Json>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  return *v;
}

template <>
std::optional<ChannelRef> Args::optional<ChannelRef>(std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  constexpr std::string_view k_prefix = "__CHANNEL__:";
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.starts_with(k_prefix)) {
      uint32_t id = 0;
      const char* begin = s.data() + k_prefix.size();
      const char* end = s.data() + s.size();
      auto [ptr, ec] = std::from_chars(begin, end, id);
      // Needs a digit run filling the whole rest: "__CHANNEL__:42" gives 42, while an empty id,
      // trailing text, a sign or a value past uint32 range all fall through to the error.
      if (ec == std::errc() && ptr == end && begin != end) {
        return ChannelRef{id};
      }
    }
  }
  throw invalid(key, invalid_type(*v, "a channel (\"__CHANNEL__:\" followed by its id)"));
}

template <>
std::optional<std::vector<std::string>> Args::optional<std::vector<std::string>>(
    std::string_view key) const {
  const Json* v = raw(key);
  if (!v) {
    return std::nullopt;
  }
  if (!v->is_array()) {
    throw invalid(key, invalid_type(*v, "a sequence of strings"));
  }
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // The reason describes the first non-string element, not the array, e.g. integer `1` for
    // ["a",1].
    if (!item.is_string()) {
      throw invalid(key, invalid_type(item, "a string"));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace ruvo::bridge
