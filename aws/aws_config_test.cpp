/*
 * Checks parsing, file loading, region resolution and endpoint resolution against table-driven
 * cases, each labelled with SCOPED_TRACE so a failure names its row. Parser tests compare whole
 * profile and services maps. Loading tests write real files under a temporary directory and pass
 * an Environment built from a map. Region and endpoint tests build a SharedConfig from config text
 * through sharedWith, then compare the value and ErrorText, which the success rows expect to be
 * empty.
 */
#include "aws/aws_config.h"

#include <gtest/gtest.h>

#include "aws/testing.h"
#include "testing/temp_dir.h"

namespace aws {
namespace {

using testing::ErrorText;
using Profiles = std::map<std::string, Properties, std::less<>>;

TEST(ParseSharedFile, ReadsSectionsPropertiesAndComments) {
  // Each row gives the file kind, its text and the exact maps expected. An empty map means the
  // parser must produce no entries of that table.
  struct {
    const char* name;
    FileKind kind;
    std::string text;
    Profiles profiles;
    Profiles services;
  } cases[] = {
      {"config file section kinds",
       FileKind::kConfig,
       "[default]\nregion = eu-west-1\n"
       "[profile dev]\nregion=us-east-2\n"
       "[profile   spaced name  ]\nx = 1\n"
       "[dev]\nignored = yes\n"
       "[sso-session corp]\nsso_region = us-east-1\n"
       "[services local]\nssm =\n  endpoint_url = http://127.0.0.1:4566\n",
       {{"default", {{"region", "eu-west-1"}}},
        {"dev", {{"region", "us-east-2"}}},
        {"spaced name", {{"x", "1"}}}},
       {{"local", {{"ssm", ""}, {"ssm.endpoint_url", "http://127.0.0.1:4566"}}}}},
      {"credentials file names are profile names as written",
       FileKind::kCredentials,
       "[dev]\naws_access_key_id = AKIDDEV\n[profile x]\naws_access_key_id = AKIDX\n",
       {{"dev", {{"aws_access_key_id", "AKIDDEV"}}},
        {"profile x", {{"aws_access_key_id", "AKIDX"}}}},
       {}},
      {"comments, blank lines, CRLF and case of names",
       FileKind::kConfig,
       "# leading comment\r\n; another\r\n\r\n[default] # after the header\r\n"
       "  Region =  us-west-2  \r\nOUTPUT=json\r\n",
       {{"default", {{"region", "us-west-2"}, {"output", "json"}}}},
       {}},
      {"values are literal: no inline comments, later '=' kept",
       FileKind::kConfig,
       "[default]\ncredential_process = /bin/helper --tag a=b # not a comment\n"
       "role_session_name = x;y\n",
       {{"default",
         {{"credential_process", "/bin/helper --tag a=b # not a comment"},
          {"role_session_name", "x;y"}}}},
       {}},
      {"continuation lines, nested properties, and a blank line ending them",
       FileKind::kConfig,
       "[default]\nca_note = first\n  second\ns3 =\n  Max_Concurrent_Requests = 10\n"
       "  # a comment inside\n  addressing_style = path\n\nregion = eu-north-1\n",
       {{"default",
         {{"ca_note", "first\nsecond"},
          {"s3", ""},
          {"s3.max_concurrent_requests", "10"},
          {"s3.addressing_style", "path"},
          {"region", "eu-north-1"}}}},
       {}},
      {"a repeated section adds, a repeated property replaces",
       FileKind::kConfig,
       "[profile a]\nregion = one\nx = 1\n[default]\n[profile a]\nregion = two\n",
       {{"a", {{"region", "two"}, {"x", "1"}}}, {"default", {}}},
       {}},
      {"quoted names lose their quotes",
       FileKind::kConfig,
       "[profile \"my prof\"]\nx = 1\n[profile \"default\"]\ny = 2\n"
       "[services \"local\"]\nz = 3\n[profile \"\"]\n[profile \"half]\nh = 4\n",
       {{"my prof", {{"x", "1"}}}, {"default", {{"y", "2"}}}, {"\"half", {{"h", "4"}}}},
       {{"local", {{"z", "3"}}}}},
      {"properties of a dropped section are dropped, even indented ones",
       FileKind::kConfig,
       "[plain]\nkey = v\n  sub = w\n[default]\nk = v\n",
       {{"default", {{"k", "v"}}}},
       {}},
  };
  // ASSERT_TRUE returns from the whole test, so a parse failure skips the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = ParseSharedFile(c.text, c.kind, "f");
    ASSERT_TRUE(file.has_value()) << ErrorText(file);
    EXPECT_EQ(file->profiles, c.profiles);
    EXPECT_EQ(file->services, c.services);
  }
}

// Several rows place a secret-looking value where the parser rejects the line. The message must
// give the file and line number yet never contain that value.
TEST(ParseSharedFile, ErrorsNameTheLineButNeverItsText) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"[default]\naws_secret_access_key wJalrXUtnFEMIK7MDENGbPxRfiCY\n",
       "/home/u/.aws/credentials line 2: a property needs \"name = value\""},
      {"region = us-east-1\n", "/home/u/.aws/credentials line 1: a property outside any section"},
      {"[default\nx = 1\n",
       "/home/u/.aws/credentials line 1: a section header needs a closing \"]\""},
      {"[default] trailing\n",
       "/home/u/.aws/credentials line 1: only a comment may follow a section header"},
      {"[default]\n = wJalrXUtnFEMIK7MDENGbPxRfiCY\n",
       "/home/u/.aws/credentials line 2: a property needs a name before \"=\""},
      {"[default]\ns3 =\n  wJalrXUtnFEMIK7MDENGbPxRfiCY\n",
       "/home/u/.aws/credentials line 3: a nested property needs \"name = value\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The file kind is credentials, so "[default]" is taken whole as a profile name, and the file
    // name passed here starts every expected message.
    const auto file = ParseSharedFile(c.text, FileKind::kCredentials, "/home/u/.aws/credentials");
    EXPECT_EQ(ErrorText(file), c.want);
    // Searching for a prefix of the secret-looking value shows it appears nowhere in the message.
    EXPECT_EQ(ErrorText(file).find("wJalr"), std::string::npos);
  }
}

// The two files under HOME share aws_access_key_id in the default profile, so the credentials
// value must win, while region exists only in the config file and must still be visible.
TEST(LoadSharedConfig, ReadsBothFilesAndTheCredentialsFileWins) {
  test_support::TempDir home;
  home.Write(".aws/config",
             "[default]\nregion = eu-west-1\naws_access_key_id = FROM_CONFIG\n"
             "[profile dev]\nregion = us-east-2\n");
  home.Write(".aws/credentials", "[default]\naws_access_key_id = FROM_CREDENTIALS\n");

  const auto shared = LoadSharedConfig(Environment({{"HOME", home.Path()}}));
  ASSERT_TRUE(shared.has_value()) << ErrorText(shared);
  EXPECT_EQ(shared->profile, "default");
  // Neither profile variable is set here, so the name falls back to "default" without being marked
  // as chosen.
  EXPECT_FALSE(shared->profile_chosen);
  EXPECT_EQ(shared->config_path, home.Path(".aws/config"));
  EXPECT_EQ(shared->credentials_path, home.Path(".aws/credentials"));
  EXPECT_EQ(shared->Get("region"), "eu-west-1");
  EXPECT_EQ(shared->Get("aws_access_key_id"), "FROM_CREDENTIALS");

  // AWS_PROFILE switches Get to profile dev, which comes from "[profile dev]" in the config file.
  const auto dev = LoadSharedConfig(Environment({{"HOME", home.Path()}, {"AWS_PROFILE", "dev"}}));
  ASSERT_TRUE(dev.has_value());
  EXPECT_TRUE(dev->profile_chosen);
  EXPECT_EQ(dev->Get("region"), "us-east-2");
}

// Both path variables replace the defaults, and AWS_DEFAULT_PROFILE picks "ops". The config's
// "[profile ops]" and the credentials file's "[ops]" merge under the same name.
TEST(LoadSharedConfig, FileVariablesAndMissingFiles) {
  test_support::TempDir dir;
  const std::string config = dir.Write("elsewhere/cfg", "[profile ops]\nregion = ap-south-1\n");
  const std::string credentials = dir.Write("creds", "[ops]\naws_access_key_id = AKID\n");
  const auto shared = LoadSharedConfig(Environment({{"AWS_CONFIG_FILE", config},
                                                    {"AWS_SHARED_CREDENTIALS_FILE", credentials},
                                                    {"AWS_DEFAULT_PROFILE", "ops"}}));
  ASSERT_TRUE(shared.has_value()) << ErrorText(shared);
  EXPECT_EQ(shared->profile, "ops");
  EXPECT_EQ(shared->Get("region"), "ap-south-1");
  EXPECT_EQ(shared->Get("aws_access_key_id"), "AKID");

  // No HOME and no variables: nothing to read, and that is no error.
  const auto none = LoadSharedConfig(Environment());
  EXPECT_TRUE(none.has_value());
  EXPECT_TRUE(none->profiles.empty());

  // A directory given as the config file is refused with an error rather than treated as a missing
  // file.
  const auto bad = LoadSharedConfig(Environment({{"AWS_CONFIG_FILE", dir.Path()}}));
  EXPECT_EQ(ErrorText(bad), "cannot open " + dir.Path() + ": not a regular file");
}

// Builds a default-profile SharedConfig from config text with an empty credentials file.
// config_path is set by hand because MergeSharedFiles leaves it empty and the expected messages
// name "cfg".
SharedConfig sharedWith(const std::string& config_text) {
  const auto config = ParseSharedFile(config_text, FileKind::kConfig, "cfg");
  EXPECT_TRUE(config.has_value()) << ErrorText(config);
  // After a parse failure is reported through EXPECT_TRUE, the row continues with an empty file.
  SharedConfig shared = MergeSharedFiles("default", false, config.value_or(SharedFile{}), {});
  shared.config_path = "cfg";
  return shared;
}

// Rows show AWS_REGION beating AWS_DEFAULT_REGION and the profile, and an empty AWS_REGION giving
// way to the profile. An empty profile region yields the "no region" message. Values containing
// '.', '/' or a space are rejected, naming their origin.
TEST(ResolveRegion, EnvironmentThenProfile) {
  struct {
    std::map<std::string, std::string, std::less<>> environment;
    std::string config;
    std::string want;
    std::string error;
  } cases[] = {
      {{{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "us-east-1"}},
       "[default]\nregion = ap-east-1\n",
       "eu-west-1",
       ""},
      {{{"AWS_DEFAULT_REGION", "us-east-1"}}, "[default]\nregion = ap-east-1\n", "us-east-1", ""},
      {{{"AWS_REGION", ""}}, "[default]\nregion = ap-east-1\n", "ap-east-1", ""},
      {{},
       "[default]\nregion =\n",
       "",
       "no AWS region: set AWS_REGION, or region in profile \"default\" of cfg"},
      {{{"AWS_REGION", "us-east-1.evil.example/"}},
       "",
       "",
       "invalid AWS region \"us-east-1.evil.example/\" from AWS_REGION"},
      {{},
       "[default]\nregion = eu west\n",
       "",
       "invalid AWS region \"eu west\" from profile \"default\" of cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    const auto region = ResolveRegion(Environment(c.environment), sharedWith(c.config));
    // value_or("") lets failing rows compare an empty value with want and the message with error.
    EXPECT_EQ(region.value_or(""), c.want);
    EXPECT_EQ(ErrorText(region), c.error);
  }
}

using Variables = std::map<std::string, std::string, std::less<>>;

// service is the lower-case id. want is empty exactly when error holds the expected message.
struct EndpointCase {
  const char* name;
  Variables environment;
  std::string config;
  std::string service;
  std::string region;
  std::string want;
  std::string error;
};

// The array is taken by reference so N is deduced from each table.
template <std::size_t N>
void checkEndpoints(const EndpointCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url =
        ResolveEndpoint(Environment(c.environment), sharedWith(c.config), c.service, c.region);
    EXPECT_EQ(url.value_or(""), c.want);
    EXPECT_EQ(ErrorText(url), c.error);
  }
}

TEST(ResolveEndpoint, OverridesInOrderAndTheDefault) {
  // The default profile names [services local], which gives ssm a nested endpoint, and also has
  // its own endpoint_url. ssm therefore resolves to the services URL, whose path is kept without a
  // trailing "/", while sts falls back to the profile's.
  const std::string services =
      "[default]\nservices = local\nendpoint_url = https://profile.example\n"
      "[services local]\nssm =\n  endpoint_url = https://services.example/base\n";
  // The rows cover each override in precedence order, both ways of ignoring overrides, and URLs
  // rejected for a missing scheme, a foreign scheme or a missing host.
  const EndpointCase cases[] = {
      {"default", {}, "", "ssm", "eu-west-1", "https://ssm.eu-west-1.amazonaws.com/", ""},
      {"China partition",
       {},
       "",
       "sts",
       "cn-north-1",
       "https://sts.cn-north-1.amazonaws.com.cn/",
       ""},
      {"service variable first",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5000"}, {"AWS_ENDPOINT_URL", "http://other"}},
       services,
       "ssm",
       "us-east-1",
       "http://127.0.0.1:5000/",
       ""},
      {"the service variable is only for its service",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5000"}},
       "",
       "sts",
       "us-east-1",
       "https://sts.us-east-1.amazonaws.com/",
       ""},
      {"global variable",
       {{"AWS_ENDPOINT_URL", "http://localhost:4566/"}},
       services,
       "ssm",
       "us-east-1",
       "http://localhost:4566/",
       ""},
      {"services section", {}, services, "ssm", "us-east-1", "https://services.example/base", ""},
      {"profile endpoint_url when the services section has no such service",
       {},
       services,
       "sts",
       "us-east-1",
       "https://profile.example/",
       ""},
      {"ignoring configured endpoints",
       {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5000"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "TRUE"}},
       services,
       "ssm",
       "us-east-1",
       "https://ssm.us-east-1.amazonaws.com/",
       ""},
      {"ignoring, from the profile",
       {},
       "[default]\nendpoint_url = http://x\nignore_configured_endpoint_urls = true\n",
       "ssm",
       "us-east-1",
       "https://ssm.us-east-1.amazonaws.com/",
       ""},
      {"a query without a path",
       {{"AWS_ENDPOINT_URL", "https://h.example?x=1"}},
       "",
       "ssm",
       "us-east-1",
       "https://h.example/?x=1",
       ""},
      {"no scheme",
       {{"AWS_ENDPOINT_URL_SSM", "127.0.0.1:5000"}},
       "",
       "ssm",
       "us-east-1",
       "",
       "invalid endpoint URL \"127.0.0.1:5000\" from AWS_ENDPOINT_URL_SSM: it must begin with "
       "https:// or http://"},
      {"another scheme",
       {},
       "[default]\nendpoint_url = ftp://h\n",
       "ssm",
       "us-east-1",
       "",
       "invalid endpoint URL \"ftp://h\" from profile \"default\" of cfg: it must begin with "
       "https:// or http://"},
      {"no host",
       {{"AWS_ENDPOINT_URL", "https:///path"}},
       "",
       "ssm",
       "us-east-1",
       "",
       "invalid endpoint URL \"https:///path\" from AWS_ENDPOINT_URL: it names no host"},
  };
  checkEndpoints(cases);
}

TEST(ResolveEndpoint, FipsAndDualStack) {
  const Variables fips{{"AWS_USE_FIPS_ENDPOINT", "true"}};
  // The flag values differ in case to show that "TRUE" is accepted like "true".
  const Variables dual{{"AWS_USE_DUALSTACK_ENDPOINT", "TRUE"}};
  const Variables both{{"AWS_USE_FIPS_ENDPOINT", "true"}, {"AWS_USE_DUALSTACK_ENDPOINT", "true"}};
  // The rows cover the commercial, GovCloud, China and isolated partitions. They also check that
  // an explicit endpoint beats the flags, that a malformed flag still fails beside one, and that
  // false flags in an isolated region do not trigger its unknown-host error.
  const EndpointCase cases[] = {
      {"FIPS", fips, "", "ssm", "us-east-1", "https://ssm-fips.us-east-1.amazonaws.com/", ""},
      {"dual-stack", dual, "", "ssm", "eu-west-1", "https://ssm.eu-west-1.api.aws/", ""},
      {"both", both, "", "sts", "us-west-2", "https://sts-fips.us-west-2.api.aws/", ""},
      {"FIPS for STS", fips, "", "sts", "us-east-1", "https://sts-fips.us-east-1.amazonaws.com/",
       ""},
      {"from the profile",
       {},
       "[default]\nuse_fips_endpoint = true\nuse_dualstack_endpoint = true\n",
       "ssm",
       "us-east-1",
       "https://ssm-fips.us-east-1.api.aws/",
       ""},
      {"the variable wins over the profile",
       {{"AWS_USE_FIPS_ENDPOINT", "false"}},
       "[default]\nuse_fips_endpoint = true\n",
       "ssm",
       "us-east-1",
       "https://ssm.us-east-1.amazonaws.com/",
       ""},
      {"GovCloud's ordinary hosts are FIPS", fips, "", "ssm", "us-gov-west-1",
       "https://ssm.us-gov-west-1.amazonaws.com/", ""},
      {"GovCloud, both", both, "", "ssm", "us-gov-west-1",
       "https://ssm-fips.us-gov-west-1.api.aws/", ""},
      {"China, dual-stack", dual, "", "ssm", "cn-north-1",
       "https://ssm.cn-north-1.api.amazonwebservices.com.cn/", ""},
      {"China, FIPS", fips, "", "ssm", "cn-north-1",
       "https://ssm-fips.cn-north-1.amazonaws.com.cn/", ""},
      {"an explicit endpoint wins",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}, {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5000"}},
       "",
       "ssm",
       "us-east-1",
       "http://127.0.0.1:5000/",
       ""},
      {"ignored endpoints leave the variants",
       {{"AWS_USE_FIPS_ENDPOINT", "true"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:5000"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "",
       "ssm",
       "us-east-1",
       "https://ssm-fips.us-east-1.amazonaws.com/",
       ""},
      {"not a boolean",
       {{"AWS_USE_FIPS_ENDPOINT", "yes"}},
       "",
       "ssm",
       "us-east-1",
       "",
       "invalid AWS_USE_FIPS_ENDPOINT \"yes\": want true or false"},
      {"not a boolean, even beside an explicit endpoint",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:5000"}},
       "[default]\nuse_dualstack_endpoint = 1\n",
       "ssm",
       "us-east-1",
       "",
       "invalid use_dualstack_endpoint \"1\" in profile \"default\" of cfg: want true or false"},
      {"an isolated region", dual, "", "ssm", "us-iso-east-1", "",
       "dual-stack endpoints are asked for, but this client knows none in region "
       "\"us-iso-east-1\""},
      {"an isolated region, FIPS", fips, "", "sts", "us-isob-east-1", "",
       "FIPS endpoints are asked for, but this client knows none in region \"us-isob-east-1\""},
      {"false changes nothing",
       {{"AWS_USE_FIPS_ENDPOINT", "False"}, {"AWS_USE_DUALSTACK_ENDPOINT", "false"}},
       "",
       "ssm",
       "us-iso-east-1",
       "https://ssm.us-iso-east-1.amazonaws.com/",
       ""},
  };
  // Each row resolves against a default-profile SharedConfig built from its own config text.
  checkEndpoints(cases);
}

}  // namespace
}  // namespace aws
