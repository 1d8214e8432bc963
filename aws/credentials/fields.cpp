#include "aws/credentials/fields.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace aws::sources {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Property(const Properties& properties, std::string_view key) {
  const auto found = properties.find(key);
  return found == properties.end() ? std::string() : std::string(Trim(found->second));
}

// A value bound for a request header or the signature: a line break in one
// would start a header of its own, and no other control character belongs
// in a key or a token either.
bool HoldsControl(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

base::Error ControlError(std::string_view setting) {
  return base::Error(
      base::Format("%s must not hold a line break or another control character", setting));
}

base::Error CheckFields(const Credentials& credentials, const FieldNames& names) {
  if (HoldsControl(credentials.access_key_id)) return ControlError(names.key);
  if (HoldsControl(credentials.secret_access_key)) return ControlError(names.secret);
  if (HoldsControl(credentials.session_token)) return ControlError(names.token);
  return {};
}

}  // namespace aws::sources
