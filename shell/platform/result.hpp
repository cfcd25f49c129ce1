#pragma once
// A value or an error text, for fallible calls across module boundaries. No exceptions cross
// module edges or C callbacks, so every such call reports failure through this type.

#include <string>
#include <utility>
#include <variant>

namespace ruvo::platform {

/// Carries the error text of a failed call; converts into any Result<T>.
struct Error {
  std::string message;
};

/// Shorthand for returning a failure: `return fail("what went wrong");`.
inline Error fail(std::string message) { return Error{std::move(message)}; }

/// Either a value of T or an error text.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_data(std::in_place_index<1>, std::move(error.message)) {}

  bool ok() const { return m_data.index() == 0; }
  explicit operator bool() const { return ok(); }

  /// The value; only valid when ok().
  T& value() & { return std::get<0>(m_data); }
  const T& value() const& { return std::get<0>(m_data); }
  T&& value() && { return std::get<0>(std::move(m_data)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The error text; only valid when !ok().
  const std::string& error() const { return std::get<1>(m_data); }

 private:
  std::variant<T, std::string> m_data;
};

/// Success without a value, or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_ok(false), m_error(std::move(error.message)) {}

  bool ok() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  const std::string& error() const { return m_error; }

 private:
  bool m_ok = true;
  std::string m_error;
};

/// Explicit success for Result<void> in places where `return {};` reads poorly.
inline Result<void> success() { return {}; }

}  // namespace ruvo::platform
