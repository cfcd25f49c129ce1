#pragma once
// Which paths a page may hand to the system's default handler through "plugin:shell|open".

#include <optional>
#include <string>
#include <string_view>

namespace ruvo::bridge {

/// The shell service's settings for the open scope: absent or `true` use the default pattern,
/// `false` refuses every open, a string is a custom pattern anchored at both ends.
class OpenScope {
 public:
  /// The pattern used when the configuration carries no shell settings.
  static constexpr std::string_view k_default_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

  static OpenScope default_scope();
  static OpenScope from_bool(bool enabled);
  static OpenScope custom(std::string_view pattern);

  /// The pattern as it is matched (nullopt when opening is switched off).
  const std::optional<std::string>& pattern() const { return m_pattern; }

  /// Empty when `path` may be opened, else the page-visible refusal text.
  std::optional<std::string> validate(std::string_view path) const;

 private:
  explicit OpenScope(std::optional<std::string> pattern) : m_pattern(std::move(pattern)) {}
  std::optional<std::string> m_pattern;
};

}  // namespace ruvo::bridge
