#include "aws/environment.h"

#include <strings.h>
#include <unistd.h>

namespace aws {

Environment Environment::Process() {
  std::map<std::string, std::string, std::less<>> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // The first entry of a name is the one getenv() would give.
    variables.try_emplace(std::string(text.substr(0, equals)), text.substr(equals + 1));
  }
  return Environment(std::move(variables));
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

bool Environment::IsTrue(std::string_view name) const {
  const auto value = Get(name);
  return value && strcasecmp(value->c_str(), "true") == 0;
}

std::optional<std::string> Environment::ExpandHome(std::string_view path) const {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const auto home = Get("HOME");
  if (!home) return std::nullopt;
  return *home + std::string(path.substr(1));
}

}  // namespace aws
