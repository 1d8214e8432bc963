// The two self-descriptions of an option set: a usage text for people and a
// one-line JSON document for programs, both listing the options in byte
// order of their names and leaving out the hidden ones.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/flags.h"

namespace config {

/// The program's identity as both forms show it.
struct ProgramIdentity {
  std::string name;
  std::string version;
  std::string synopsis;
  std::string build_version;
};

/// Which options a listing shows: those not hidden.
class Listing {
 public:
  explicit Listing(const std::vector<std::string>& hidden);
  bool Shows(std::string_view name) const;

 private:
  std::set<std::string, std::less<>> hidden_;
};

/// "<name> is <synopsis>", the defaults with their usage texts, then the
/// current values.
std::string usageText(const ProgramIdentity& identity, const FlagSet& flags,
                      const Listing& listing);

/// One option as the JSON document writes it.
struct flagSpec {  // NOLINT(readability-identifier-naming): its documented name
  const Flag* flag;
  /// The option object followed by a newline, as an encoder ends a value.
  std::string MarshalJSON() const;
};

/// The compact JSON document, one line ending in "\n". Writing cannot fail.
std::string marshal(const ProgramIdentity& identity, const FlagSet& flags, const Listing& listing);

/// text as a JSON string literal, quotes included: escapes only what JSON
/// requires, plus U+2028 and U+2029; bytes that are not UTF-8 become
/// \ufffd; no HTML escaping.
std::string encodeJsonString(std::string_view text);

}  // namespace config
