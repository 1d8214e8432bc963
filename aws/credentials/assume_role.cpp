// Roles assumed through STS: a profile's role_arn with the credentials of
// its source, and the STS call and answer that web identity shares.
#include <ctime>

#include "aws/credentials/form.h"
#include "aws/credentials/lookup.h"
#include "aws/service_error.h"
#include "aws/xml.h"
#include "base/format.h"

namespace aws {
namespace sources {
namespace {

// The source of a role's credentials, as the profile names it.
Lookup roleSource(const CredentialsContext& context, const std::string& name,
                  const Properties& properties, const std::string& origin, ProfilePath& path) {
  // A source_profile naming this same profile means its own keys sign the role. Any other
  // source_profile goes through SourceProfile with path, and credential_source is read only when
  // there is no source_profile.
  const std::string source_profile = Property(properties, "source_profile");
  const std::string credential_source = Property(properties, "credential_source");
  if (!source_profile.empty() && source_profile == name) {
    return StaticKeys(properties, origin);  // a profile may hold the keys for its own role
  }
  if (!source_profile.empty()) return SourceProfile(context, source_profile, path);
  // Only these three credential_source values are accepted; anything else, or none, falls through
  // to the error below.
  if (credential_source == "Environment") return EnvironmentKeys(context);
  if (credential_source == "EcsContainer") return ContainerEndpoint(context);
  if (credential_source == "Ec2InstanceMetadata") return InstanceMetadata(context);
  return Failed(base::Error(base::Format(
      "%s has role_arn but no source_profile, credential_source or web_identity_token_file",
      origin)));
}

}  // namespace

// Used when a profile sets no role_session_name; the number is the current time in whole seconds.
std::string DefaultSessionName() {
  return base::Format("pktgrab-%d", static_cast<long long>(std::time(nullptr)));
}

Lookup ProfileRole(const CredentialsContext& context, const std::string& name,
                   const Properties& properties, const std::string& role_arn, ProfilePath& path) {
  // origin names the profile in every error and in the resulting credentials' source.
  const std::string origin = base::Format("profile %q", name);
  std::string session = Property(properties, "role_session_name");
  if (session.empty()) session = DefaultSessionName();
  // A web_identity_token_file takes precedence over mfa_serial and over any source of keys.
  if (const std::string token_file = Property(properties, "web_identity_token_file");
      !token_file.empty()) {
    return WebIdentity(context, token_file, role_arn, session, origin);
  }
  // A profile with mfa_serial is refused, because no code can be asked for here.
  if (!Property(properties, "mfa_serial").empty()) {
    return Failed(base::Error(
        base::Format("%s needs an MFA code (mfa_serial), which this program cannot ask for",
                     origin)));
  }
  // A failing source ends the lookup with its own error.
  Lookup source = roleSource(context, name, properties, origin, path);
  if (!source) return source;
  const auto* keys = std::get_if<Credentials>(&*source);
  if (keys == nullptr) {
    // A source that finds nothing becomes a failure, with its reason in parentheses when it gave
    // one.
    const std::string& why = std::get<NoCredentials>(*source).why;
    return Failed(base::Error(base::Format("%s: the source of its role's credentials has none%s",
                                           origin, why.empty() ? "" : " (" + why + ")")));
  }
  // Values are form-encoded; external_id and duration_seconds are added only when set, and are
  // sent as written.
  std::string body = base::Format("Action=AssumeRole&Version=%s&RoleArn=%s&RoleSessionName=%s",
                                  kStsVersion, FormEncode(role_arn), FormEncode(session));
  if (const std::string external_id = Property(properties, "external_id"); !external_id.empty()) {
    body += "&ExternalId=" + FormEncode(external_id);
  }
  if (const std::string duration = Property(properties, "duration_seconds"); !duration.empty()) {
    body += "&DurationSeconds=" + FormEncode(duration);
  }
  return AssumeRole(context, "sts AssumeRole", std::move(body), keys,
                    base::Format("role %s of %s", role_arn, origin));
}

Lookup AssumeRole(const CredentialsContext& context, std::string_view call, std::string body,
                  const Credentials* signer, const std::string& origin) {
  // The STS endpoint is resolved on each call, for the same region the signature uses.
  auto endpoint = ResolveEndpoint(context.environment, context.shared, "sts", context.region);
  if (!endpoint) return Failed(std::move(endpoint.error()));
  HttpRequest request{.method = "POST",
                      .url = *endpoint,
                      .headers = {"Content-Type: application/x-www-form-urlencoded; charset=utf-8"},
                      .body = std::move(body),
                      .signing = {}};
  std::vector<std::string> secrets;
  // Without a signer, the request goes unsigned and no secrets are listed for redaction.
  if (signer != nullptr) {
    request.signing = signer->For(context.region, "sts");
    secrets = {signer->secret_access_key, signer->session_token};
  }
  const SendResult sent = SendWithRetries(context.http, request, context.retry, context.hooks);
  if (!sent.outcome || sent.outcome->status != 200) {
    // The call's error is wrapped as "credentials of <origin>: ...".
    const base::Error failure = CallError(call, *endpoint, sent.outcome, sent.attempts, secrets);
    return Failed(base::Error(base::Format("credentials of %s: %v", origin, failure)));
  }
  // Parse errors name both the call and the origin.
  return From(ParseStsCredentials(sent.outcome->body, base::Format("%s for %s", call, origin)));
}

}  // namespace sources

base::Result<Credentials> ParseStsCredentials(std::string_view xml, std::string_view origin) {
  // An element that is missing or empty gives an empty string here.
  const auto field = [xml](std::string_view name) {
    const auto text = XmlElementText(xml, {"Credentials", name});
    return text && *text ? **text : std::string();
  };
  Credentials credentials;
  credentials.access_key_id = field("AccessKeyId");
  credentials.secret_access_key = field("SecretAccessKey");
  credentials.session_token = field("SessionToken");
  credentials.source = std::string(origin);
  // All three fields are required, so an answer without a session token is refused.
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      credentials.session_token.empty()) {
    return base::Failure(base::Format("%s: the answer holds no credentials", origin));
  }
  // CheckFields is then given the field names, which its message uses in place of the values.
  if (auto unfit =
          sources::CheckFields(credentials, {"AccessKeyId", "SecretAccessKey", "SessionToken"})) {
    return base::Failure(base::Format("%s: %v", origin, unfit));
  }
  return credentials;
}

}  // namespace aws
