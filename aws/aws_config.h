// The shared AWS configuration: the config and credentials files with
// their profiles, and the settings read from them and from the
// environment — region, service endpoint, profile name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/environment.h"
#include "base/error.h"

namespace aws {

/// The properties of one section, by lower-cased name. A nested property
/// ("ssm =" followed by indented "endpoint_url = ...") is "ssm.endpoint_url".
using Properties = std::map<std::string, std::string, std::less<>>;

enum class FileKind {
  kConfig,       // sections [default], [profile NAME], [services NAME]
  kCredentials,  // sections [NAME]
};

/// One parsed file. Sections of other kinds ([sso-session x], or [x]
/// without "profile" in a config file) are dropped.
struct SharedFile {
  std::map<std::string, Properties, std::less<>> profiles;
  std::map<std::string, Properties, std::less<>> services;
};

/// Parses one file. Lines are a section header "[name]" (a "#" or ";"
/// comment may follow), "name = value", a comment line starting with "#"
/// or ";", or blank. An indented line continues the property above it: as
/// a nested property when that one's value is empty, otherwise as a further
/// line of its value. Values are taken as they are, without inline
/// comments. A later property or section of the same name adds to or
/// replaces an earlier one. Errors name the file and line, never the line's
/// text, which may hold a secret.
base::Result<SharedFile> ParseSharedFile(std::string_view text, FileKind kind,
                                         std::string_view file_name);

/// Both files, with the profile chosen for this run.
struct SharedConfig {
  std::string profile = "default";
  /// Whether AWS_PROFILE chose the profile; only then is its absence an error.
  bool profile_chosen = false;
  std::string config_path;
  std::string credentials_path;
  /// Profiles of both files; a property of the credentials file wins.
  std::map<std::string, Properties, std::less<>> profiles;
  std::map<std::string, Properties, std::less<>> services;

  /// The named profile, or nullptr.
  const Properties* Find(std::string_view name) const;
  /// A property of the chosen profile.
  std::optional<std::string> Get(std::string_view key) const;
};

/// Merges parsed files for the given profile.
SharedConfig MergeSharedFiles(std::string profile, bool profile_chosen, const SharedFile& config,
                              const SharedFile& credentials);

/// Reads AWS_CONFIG_FILE (default ~/.aws/config) and
/// AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials); a missing file
/// counts as empty. Either must be a regular file that only this account
/// (or root) can change: one that another user owns, or that anyone may
/// write, is refused. The profile is AWS_PROFILE, else AWS_DEFAULT_PROFILE,
/// else "default".
base::Result<SharedConfig> LoadSharedConfig(const Environment& environment);

/// AWS_REGION, then AWS_DEFAULT_REGION, then the profile's "region". No
/// region, or one that cannot be part of a host name, is an error.
base::Result<std::string> ResolveRegion(const Environment& environment, const SharedConfig& shared);

/// The URL requests to a service go to, ending in "/" when it names no
/// path. service_id is the lower-case id ("ssm", "sts"); the first of
/// AWS_ENDPOINT_URL_<ID>, AWS_ENDPOINT_URL, the "endpoint_url" of the
/// service in the profile's services section and the profile's
/// "endpoint_url" overrides https://<id>.<region>.amazonaws.com/, unless
/// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS or the profile's
/// ignore_configured_endpoint_urls is true. An override may use http://.
/// AWS_USE_FIPS_ENDPOINT and AWS_USE_DUALSTACK_ENDPOINT (else the profile's
/// use_fips_endpoint and use_dualstack_endpoint), true or false, choose
/// the host without an override: <id>-fips.<region>.amazonaws.com,
/// <id>.<region>.api.aws, or <id>-fips.<region>.api.aws for both (the
/// partition's own suffixes in China and GovCloud). Any other value, or a
/// variant in a region whose hosts this client does not know, is an error.
base::Result<std::string> ResolveEndpoint(const Environment& environment,
                                          const SharedConfig& shared, std::string_view service_id,
                                          std::string_view region);

}  // namespace aws
