// Web identity: a role assumed with a token that the platform leaves in a
// file (AssumeRoleWithWebIdentity), named by the environment or a profile.
#include <span>

#include "aws/credentials/form.h"
#include "aws/credentials/lookup.h"
#include "aws/files.h"
#include "aws/service_error.h"
#include "base/format.h"

namespace aws::sources {

Lookup EnvironmentWebIdentity(const CredentialsContext& context) {
  const Environment& env = context.environment;
  const auto token_file = env.Get("AWS_WEB_IDENTITY_TOKEN_FILE");
  const auto role_arn = env.Get("AWS_ROLE_ARN");
  if (!token_file || !role_arn) {
    return Absent("no web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN)");
  }
  return WebIdentity(context, *token_file, *role_arn,
                     env.Get("AWS_ROLE_SESSION_NAME").value_or(DefaultSessionName()),
                     "web identity");
}

Lookup WebIdentity(const CredentialsContext& context, const std::string& token_file,
                   const std::string& role_arn, const std::string& session,
                   const std::string& origin) {
  const std::string path = context.environment.ExpandHome(token_file).value_or(token_file);
  const auto token = ReadWholeFile(path);
  if (!token) return Failed(base::Error(base::Format("%s: %v", origin, token.error())));
  const std::string token_text(Trim(*token));
  const std::string body = base::Format(
      "Action=AssumeRoleWithWebIdentity&Version=%s&RoleArn=%s&RoleSessionName=%s"
      "&WebIdentityToken=%s",
      kStsVersion, FormEncode(role_arn), FormEncode(session), FormEncode(token_text));
  Lookup lookup = AssumeRole(context, "sts AssumeRoleWithWebIdentity", body, nullptr,
                             base::Format("role %s of %s", role_arn, origin));
  // The token is a bearer credential: keep it out of any message.
  if (!lookup) {
    lookup.error() = base::Error(Redact(lookup.error().message(), std::span(&token_text, 1)));
  }
  return lookup;
}

}  // namespace aws::sources
