// Error values whose text is the message shown to the user, and the
// (value, error) pairs that fallible operations return. Libraries return
// these; only the program's entry decides to log them and exit.
#pragma once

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

/// The (result, error) pair of an operation that yields a value. The value
/// is meaningful on success, and on failure wherever the operation says so.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error error;
};

}  // namespace base
