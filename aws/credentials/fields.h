// Checks on the fields of credentials, and on the settings that lead to
// them, before they reach a request header or a signature.
#pragma once

#include <string>
#include <string_view>

#include "aws/aws_config.h"
#include "aws/credentials.h"
#include "base/error.h"

namespace aws::sources {

/// The text without white space at either end.
std::string_view Trim(std::string_view text);

/// The property, trimmed; empty when the profile has none.
std::string Property(const Properties& properties, std::string_view key);

/// Whether the value holds a line break or another control character.
bool HoldsControl(std::string_view value);

/// The error for a setting whose value holds a control character; it names
/// the setting, never the value, which is a secret.
base::Error ControlError(std::string_view setting);

/// The key id, secret and token, each named as its source calls it.
struct FieldNames {
  std::string key;
  std::string secret;
  std::string token;
};

/// The ControlError of the first field that holds a control character.
base::Error CheckFields(const Credentials& credentials, const FieldNames& names);

}  // namespace aws::sources
