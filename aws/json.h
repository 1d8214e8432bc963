// JSON answers of the services, the credential endpoints and
// credential_process, parsed without exceptions and held to the nesting
// limit of configuration files: an answer of nothing but "[" would
// otherwise make the parser build one level for every byte.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_depth.h"

namespace aws {

/// The document. Text that is not JSON gives a discarded value
/// (is_discarded()); JSON nested deeper than base::kMaxJsonDepth gives the
/// error "nested deeper than 1000 levels" without being parsed.
base::Result<nlohmann::json> ParseJsonAnswer(std::string_view text);

/// The first of the object's fields that is a string, by the names in
/// order; empty text when none is.
std::string JsonString(const nlohmann::json& object, std::initializer_list<const char*> names);

}  // namespace aws
