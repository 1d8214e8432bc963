// JSON answers of the services, the credential endpoints and
// credential_process, parsed without exceptions and held to the nesting
// limit of configuration files: an answer of nothing but "[" would
// otherwise make the parser build one level for every byte.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_depth.h"

namespace ssm {

/// The document. Text that is not JSON gives a discarded value
/// (is_discarded()) and no error; JSON nested deeper than base::kMaxJsonDepth
/// gives the error "nested deeper than 1000 levels" without being parsed.
base::Pair<nlohmann::json> ParseJsonAnswer(std::string_view text);

}  // namespace ssm
