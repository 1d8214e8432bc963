/*
 * Rejects text nested deeper than base::kMaxJsonDepth before parsing it; any other text goes to
 * the parser in no-exception mode.
 */
#include "config/ssm/json.h"

#include "base/format.h"
#include "base/json_depth.h"

namespace ssm {

base::Pair<nlohmann::json> ParseJsonAnswer(std::string_view text) {
  if (base::JsonNestsTooDeep(text)) {
    return {nlohmann::json::value_t::discarded,
            base::Error(base::Format("nested deeper than %d levels", base::kMaxJsonDepth))};
  }
  return {nlohmann::json::parse(text, nullptr, false), {}};
}

}  // namespace ssm
