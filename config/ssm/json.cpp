#include "config/ssm/json.h"

#include "base/format.h"

namespace ssm {
namespace {

// One pass over the bytes, brackets inside strings not counted; it needs
// no memory, unlike the parser, which would build what it counts.
bool nestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

base::Result<nlohmann::json> ParseJsonAnswer(std::string_view text) {
  if (nestsTooDeep(text)) {
    return {nlohmann::json::value_t::discarded,
            base::Error(base::Format("nested deeper than %d levels", kMaxJsonDepth))};
  }
  return {nlohmann::json::parse(text, nullptr, false), {}};
}

}  // namespace ssm
