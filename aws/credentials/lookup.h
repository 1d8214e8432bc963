// The outcome of asking one credential source, and the entry points of the
// sources in this folder. The chain in aws/credentials.cpp asks them
// in the order of its table; sources also call each other (a profile's role
// takes its keys from another source).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aws/aws_config.h"
#include "aws/credentials.h"
#include "aws/credentials/fields.h"
#include "base/error.h"

namespace aws::sources {

/// Why a source had no credentials, which the final "no credentials" error
/// lists; empty when it has nothing to add.
struct NoCredentials {
  std::string why;
};

/// Credentials, or the reason the source had none; an error ends the search.
using Lookup = base::Result<std::variant<Credentials, NoCredentials>>;

inline Lookup Failed(base::Error error) { return base::Failure(std::move(error)); }
inline Lookup Absent(std::string why) { return NoCredentials{std::move(why)}; }
inline Lookup From(base::Result<Credentials> result) {
  if (!result) return Failed(std::move(result.error()));
  return std::move(*result);
}
/// The credentials, unless a field holds a control character.
inline Lookup Checked(Credentials credentials, const FieldNames& names) {
  if (auto error = CheckFields(credentials, names)) return Failed(std::move(error));
  return credentials;
}
/// Whether the search ends with this source: it gave credentials or failed.
inline bool Settled(const Lookup& lookup) {
  return !lookup || std::holds_alternative<Credentials>(*lookup);
}

/// A source as the chain asks it.
using Source = Lookup (*)(const CredentialsContext& context);

// The sources of the chain.
Lookup EnvironmentKeys(const CredentialsContext& context);         // profile.cpp
Lookup SharedProfile(const CredentialsContext& context);           // profile.cpp
Lookup EnvironmentWebIdentity(const CredentialsContext& context);  // web_identity.cpp
Lookup ContainerEndpoint(const CredentialsContext& context);       // container.cpp
Lookup InstanceMetadata(const CredentialsContext& context);        // instance_metadata.cpp

/// The profiles whose roles led to the one at hand, to tell a loop of
/// source_profile references.
using ProfilePath = std::vector<std::string>;

// Steps of one source that another takes.

/// A profile's aws_access_key_id and aws_secret_access_key; absent when it
/// has neither. profile.cpp
Lookup StaticKeys(const Properties& properties, const std::string& origin);

/// The credentials of a role's source_profile. profile.cpp
Lookup SourceProfile(const CredentialsContext& context, const std::string& name, ProfilePath& path);

/// The credentials of the role a profile names in role_arn. assume_role.cpp
Lookup ProfileRole(const CredentialsContext& context, const std::string& name,
                   const Properties& properties, const std::string& role_arn, ProfilePath& path);

/// The STS API version of the calls' bodies.
inline constexpr std::string_view kStsVersion = "2011-06-15";

/// An STS call that answers with credentials; signed with `signer` when
/// given (AssumeRole), unsigned otherwise (AssumeRoleWithWebIdentity).
/// assume_role.cpp
Lookup AssumeRole(const CredentialsContext& context, std::string_view call, std::string body,
                  const Credentials* signer, const std::string& origin);

/// The session name of a role whose settings give none. assume_role.cpp
std::string DefaultSessionName();

/// A role assumed with the token in token_file. web_identity.cpp
Lookup WebIdentity(const CredentialsContext& context, const std::string& token_file,
                   const std::string& role_arn, const std::string& session,
                   const std::string& origin);

/// The credentials a profile's credential_process prints.
/// credential_process.cpp
Lookup CredentialProcess(const std::string& command, const std::string& origin);

}  // namespace aws::sources
