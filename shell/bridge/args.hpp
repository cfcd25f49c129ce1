#pragma once
// Reading a command's arguments by their camelCase names, with the page-visible messages.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::bridge {

using Json = nlohmann::json;

/// A bad argument; its message is what the page receives.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A progress channel passed by the page ("__CHANNEL__:" + callback id).
struct ChannelRef {
  uint32_t id = 0;
};

/// The argument object of one command. An absent field and JSON null both mean "not given".
class Args {
 public:
  Args(std::string_view command, const Json& object);

  /// The value of `key`; throws ArgError when it is missing or of the wrong shape.
  template <class T>
  T required(std::string_view key) const {
    auto v = optional<T>(key);
    if (!v) {
      throw ArgError("command " + m_command + " missing required key " + std::string(key));
    }
    return std::move(*v);
  }

  /// The value of `key` or nullopt; throws ArgError when present with the wrong shape.
  template <class T>
  std::optional<T> optional(std::string_view key) const;

  /// The raw value of `key`, nullptr when absent or null.
  const Json* raw(std::string_view key) const;

  /// The ArgError for `key` with `reason`, in the page-visible form.
  ArgError invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string m_command;
  const Json& m_object;
};

template <>
std::optional<std::string> Args::optional<std::string>(std::string_view key) const;
template <>
std::optional<bool> Args::optional<bool>(std::string_view key) const;
template <>
std::optional<int64_t> Args::optional<int64_t>(std::string_view key) const;
template <>
std::optional<uint32_t> Args::optional<uint32_t>(std::string_view key) const;
template <>
std::optional<double> Args::optional<double>(std::string_view key) const;
template <>
std::optional<Json> Args::optional<Json>(std::string_view key) const;
template <>
std::optional<ChannelRef> Args::optional<ChannelRef>(std::string_view key) const;
template <>
std::optional<std::vector<std::string>> Args::optional<std::vector<std::string>>(
    std::string_view key) const;

/// Describes a JSON value for a reason text, e.g. "integer `5`" or "a string".
std::string describe_json(const Json& value);

}  // namespace ruvo::bridge
