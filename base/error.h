// Error values whose text is the message shown to the user, and the results
// of fallible operations: a value or an error, never both. Libraries return
// these; only the program's entry decides to log them and exit.
#pragma once

#include <cassert>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace base {

/// An error or none. A default-constructed Error is "no error"; a failure
/// carries its message, which is exactly the text the user will see.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// True when this is a failure.
  explicit operator bool() const { return message_.has_value(); }
  bool ok() const { return !message_.has_value(); }

  /// The failure's text; empty for no error.
  const std::string& message() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }

  bool operator==(const Error&) const = default;

 private:
  std::optional<std::string> message_;
};

/// The outcome of an operation that yields a value: the value, or the
/// error that stopped it. Where a failure must still hand back a value (a
/// number's fallback), the operation returns a named struct instead.
/// A std::expected that may not be dropped: a discarded Result is a failure
/// nobody looked at, which the warnings (errors here) catch, as for Error.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  // clang-tidy 16 takes the inheriting declaration for a defaulted constructor.
  using std::expected<T, Error>::expected;  // NOLINT(modernize-use-equals-default)
};

/// The failing side of a Result, from the user's message.
inline std::unexpected<Error> Failure(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

/// The failing side of a Result, from an error that is a failure.
inline std::unexpected<Error> Failure(Error error) {
  assert(!error.ok() && "a Result fails only with a failure");
  return std::unexpected<Error>(std::move(error));
}

}  // namespace base
