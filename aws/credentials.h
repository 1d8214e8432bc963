// The AWS credentials of the client, from the first source that has them,
// in the SDKs' order: the environment's keys; the environment's web
// identity; the shared files (static keys, credential_process, or a role
// assumed through STS), which come before web identity when a profile is
// chosen by name; the container credentials endpoint; the EC2 instance
// metadata service. Keys and tokens with a control character are refused.
// Each source has a file of its own in credentials/; the chain's order is
// the table in credentials.cpp.
#pragma once

#include <string>
#include <string_view>

#include "aws/aws_config.h"
#include "aws/environment.h"
#include "aws/http.h"
#include "aws/retry.h"
#include "base/error.h"

namespace aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  std::string source;         // where they came from, for messages

  /// Signing of requests to a service with these credentials.
  Signing For(std::string_view region, std::string_view service) const;
};

/// What the sources need from the client. Everything is borrowed and must
/// outlive the call.
struct CredentialsContext {
  const Environment& environment;
  const SharedConfig& shared;
  std::string region;  // for STS calls
  HttpClient& http;
  const RetryPolicy& retry;
  const RetryHooks& hooks;
};

/// Searches the sources in order. A source that is configured but fails
/// (an STS call refused, a credential_process that fails, a profile that
/// names a missing one) ends the search with its error; when no source is
/// configured, the error says so and lists what was looked at.
base::Result<Credentials> ResolveCredentials(const CredentialsContext& context);

/// Credentials from the JSON of credential_process ("AccessKeyId",
/// "SecretAccessKey", optional "SessionToken", "Version" 1) or of the
/// container and instance metadata endpoints ("AccessKeyId",
/// "SecretAccessKey", "Token"). Errors name the origin and the field, never
/// the content.
enum class JsonShape { kProcess, kMetadata };
base::Result<Credentials> ParseCredentialsJson(std::string_view json, JsonShape shape,
                                               std::string_view origin);

/// Credentials from an STS AssumeRole or AssumeRoleWithWebIdentity answer.
base::Result<Credentials> ParseStsCredentials(std::string_view xml, std::string_view origin);

}  // namespace aws
