// The environment variables as the AWS client sees them: a table taken once
// from the process, or filled by hand in tests, so that nothing in the
// client reads or changes the real environment on its own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace aws {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> variables)
      : variables_(std::move(variables)) {}

  /// A copy of the process environment as it is now.
  static Environment Process();

  /// The value of a variable. An empty value counts as unset, as it does
  /// for the AWS SDKs.
  std::optional<std::string> Get(std::string_view name) const;

  /// Whether the variable is "true", in any case.
  bool IsTrue(std::string_view name) const;

  /// The path with a leading "~/" (or a lone "~") replaced by HOME; the
  /// path unchanged when it has none; nothing when it has one and HOME is
  /// unset.
  std::optional<std::string> ExpandHome(std::string_view path) const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace aws
