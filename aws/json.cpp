/*
 * Parses service answers into nlohmann::json without exceptions, rejecting over-deep nesting
 * before any parsing, and picks the first string field among candidate names.
 */
#include "aws/json.h"

#include "base/format.h"
#include "base/json_depth.h"

namespace aws {

base::Result<nlohmann::json> ParseJsonAnswer(std::string_view text) {
  if (base::JsonNestsTooDeep(text)) {
    return base::Failure(base::Format("nested deeper than %d levels", base::kMaxJsonDepth));
  }
  // With exceptions off, malformed text yields a discarded value rather than a failure, so callers
  // must check is_discarded().
  return nlohmann::json::parse(text, nullptr, false);
}

std::string JsonString(const nlohmann::json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

}  // namespace aws
