#pragma once
// Value-or-error-text for fallible calls that cross module boundaries.
#include <string>
#include <utility>
#include <variant>

namespace ruvo::server {

/// An error text meant for people; never carries secrets.
struct Error {
  std::string message;
};

/// Either a T or an Error. Kept tiny on purpose: callers test ok() and read value()/error().
template <typename T>
class Result {
 public:
  Result(T value) : m_v(std::move(value)) {}
  Result(Error error) : m_v(std::move(error)) {}
  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  const std::string& error() const { return std::get<1>(m_v).message; }

 private:
  std::variant<T, Error> m_v;
};

/// Result without a value.
struct Ok {};
using Status = Result<Ok>;

}  // namespace ruvo::server
