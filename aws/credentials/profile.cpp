// The keys the user wrote down: in the environment, or in a profile of the
// shared files, which may instead name a credential_process or a role.
#include <algorithm>

#include "aws/credentials/lookup.h"
#include "base/format.h"

namespace aws::sources {
namespace {

std::string filesText(const SharedConfig& shared) {
  return base::Format("%s or %s", shared.credentials_path, shared.config_path);
}

// One profile's credentials.
Lookup profile(const CredentialsContext& context, const std::string& name, ProfilePath& path) {
  const SharedConfig& shared = context.shared;
  const Properties* properties = shared.Find(name);
  // Here a missing profile is an error. SharedProfile calls this only when the profile exists or
  // the user chose it, so a chosen but missing profile fails instead of letting the chain go on.
  if (properties == nullptr) {
    return Failed(base::Error(base::Format("profile %q is not in %s", name, filesText(shared))));
  }
  // path holds the profiles whose role_arn led here, so meeting the name again is a loop; with
  // path {"a", "b"} and name "a" the message ends "a" -> "b" -> "a".
  if (std::find(path.begin(), path.end(), name) != path.end()) {
    std::string loop;
    for (const std::string& step : path) loop += base::Format("%q -> ", step);
    return Failed(
        base::Error(base::Format("profiles name each other as source_profile: %s%q", loop, name)));
  }
  const std::string origin = base::Format("profile %q", name);
  const std::string role_arn = Property(*properties, "role_arn");
  // role_arn takes precedence over keys and credential_process in the same profile. The name is
  // pushed for ProfileRole's nested lookups and popped whatever it returns, so path stays
  // balanced.
  if (!role_arn.empty()) {
    path.push_back(name);
    Lookup lookup = ProfileRole(context, name, *properties, role_arn, path);
    path.pop_back();
    return lookup;
  }
  // Keys, or an error for half a pair, end here; only a profile with neither key falls through to
  // credential_process.
  if (Lookup keys = StaticKeys(*properties, origin); Settled(keys)) return keys;
  if (const std::string command = Property(*properties, "credential_process"); !command.empty()) {
    return CredentialProcess(command, origin);
  }
  return Absent({});
}

}  // namespace

Lookup EnvironmentKeys(const CredentialsContext& context) {
  const Environment& env = context.environment;
  const auto key = env.Get("AWS_ACCESS_KEY_ID");
  const auto secret = env.Get("AWS_SECRET_ACCESS_KEY");
  // Neither variable set means absent, but exactly one set is an error that ends the search
  // instead of moving to the next source.
  if (!key && !secret) return Absent("none in the environment (AWS_ACCESS_KEY_ID)");
  if (!key || !secret) {
    return Failed(base::Error(key ? "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"
                                  : "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"));
  }
  return Checked({*key, *secret, env.Get("AWS_SESSION_TOKEN").value_or(""), "the environment"},
                 {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"});
}

Lookup SharedProfile(const CredentialsContext& context) {
  const SharedConfig& shared = context.shared;
  if (shared.Find(shared.profile) == nullptr && !shared.profile_chosen) {
    return Absent(base::Format("no profile %q in %s", shared.profile, filesText(shared)));
  }
  ProfilePath path;
  Lookup lookup = profile(context, shared.profile, path);
  // A profile with nothing usable is reported as absent, with a reason that names it, in place of
  // profile()'s empty one.
  if (!Settled(lookup)) {
    *lookup =
        NoCredentials{base::Format("profile %q in %s has none", shared.profile, filesText(shared))};
  }
  return lookup;
}

// As the SDKs do, a source profile with static keys ends the chain: its
// keys assume the role, even when it names a role of its own.
Lookup SourceProfile(const CredentialsContext& context, const std::string& name,
                     ProfilePath& path) {
  // A source profile missing from the files falls through to profile(), which reports it as not in
  // the files.
  if (const Properties* properties = context.shared.Find(name)) {
    Lookup keys = StaticKeys(*properties, base::Format("profile %q", name));
    if (Settled(keys)) return keys;
  }
  return profile(context, name, path);
}

Lookup StaticKeys(const Properties& properties, const std::string& origin) {
  const std::string key = Property(properties, "aws_access_key_id");
  const std::string secret = Property(properties, "aws_secret_access_key");
  // Property trims, so a blank value counts as missing: aws_access_key_id = " " with no secret is
  // absent, not an error.
  if (key.empty() && secret.empty()) return Absent({});
  if (key.empty() || secret.empty()) {
    return Failed(
        base::Error(base::Format("%s has %s but not %s", origin,
                                 key.empty() ? "aws_secret_access_key" : "aws_access_key_id",
                                 key.empty() ? "aws_access_key_id" : "aws_secret_access_key")));
  }
  return Checked({key, secret, Property(properties, "aws_session_token"), origin},
                 {"aws_access_key_id of " + origin, "aws_secret_access_key of " + origin,
                  "aws_session_token of " + origin});
}

}  // namespace aws::sources
