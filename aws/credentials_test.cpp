/*
 * Tests the credential chain end to end: each case sets environment variables, writes config and
 * credentials files into a temporary home, scripts the fake HTTP client's replies, resolves, and
 * checks the credentials, their source text, the exact error text and the requests made. Which
 * case wins pins down the order of the sources, and configuration errors must end the search
 * before any request is sent. Many cases plant a secret or token in the input and check that it
 * never shows in an error. The last two tests call the JSON and STS answer parsers directly.
 */
#include "aws/credentials.h"

#include <gtest/gtest.h>

#include "aws/testing.h"
#include "testing/temp_dir.h"

namespace aws {
namespace {

using testing::ErrorText;
using testing::FakeHttp;
using testing::NoResponse;
using testing::Reply;
using Variables = std::map<std::string, std::string, std::less<>>;

// One STS answer shared by the role tests; every scripted STS reply returns these same temporary
// keys, so a later call in a chain is signed with ASIATEMP and temp-token. The '/' and '+' in the
// secret check that it is read back unchanged.
const char kStsAnswer[] =
    "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult>"
    "<Credentials><AccessKeyId>ASIATEMP</AccessKeyId><SecretAccessKey>temp/secret+key</"
    "SecretAccessKey>"
    "<SessionToken>temp-token</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration>"
    "</Credentials></AssumeRoleResult></AssumeRoleResponse>";

// One run of the chain over files in a temporary home and a scripted HTTP
// client; the instance metadata service is off unless a case turns it on.
struct ChainRun {
  test_support::TempDir home;
  // Turning the metadata service off by default keeps the chain from ending in metadata requests
  // that the script does not answer; the metadata tests erase this entry, and one
  // control-character case sets it to "false".
  Variables variables{{"AWS_EC2_METADATA_DISABLED", "true"}};
  FakeHttp http;
  // One attempt per request, so each request takes exactly one scripted outcome.
  RetryPolicy retry{.max_attempts = 1};
  // Both hooks do nothing: the one given a duration returns at once, and the other always yields
  // 0.0, so retries neither wait nor vary from run to run.
  RetryHooks hooks{[](std::chrono::milliseconds) {}, [] { return 0.0; }};

  base::Result<Credentials> Resolve(const std::string& config = "",
                                    const std::string& credentials = "") {
    // HOME is set here, at resolve time, so it always points at this run's temporary directory and
    // replaces any HOME a case put in the variables.
    variables["HOME"] = home.Path();
    // An empty text writes no file at all, so a case cannot use an empty file; "no files at all"
    // relies on this to test files that are absent.
    if (!config.empty()) home.Write(".aws/config", config);
    if (!credentials.empty()) home.Write(".aws/credentials", credentials);
    const Environment environment(variables);
    const auto shared = LoadSharedConfig(environment);
    // EXPECT rather than ASSERT: a config that fails to load is reported, but resolution still
    // runs with an empty SharedConfig.
    EXPECT_TRUE(shared.has_value()) << ErrorText(shared);
    return ResolveCredentials(
        {environment, shared.value_or(SharedConfig{}), "eu-west-1", http, retry, hooks});
  }
};

TEST(ResolveCredentials, FirstSourceThatHasThemWins) {
  // Each case names the sources it sets and the credentials, including the source text, that the
  // chain must pick.
  struct {
    const char* name;
    Variables variables;
    std::string config;
    std::string credentials;
    Credentials want;
  } cases[] = {
      {"environment before the files",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "envsecret"},
        {"AWS_SESSION_TOKEN", "envtoken"}},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = filesecret\n",
       {"AKIDENV", "envsecret", "envtoken", "the environment"}},
      {"default profile of the credentials file",
       {},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = filesecret\n",
       {"AKIDFILE", "filesecret", "", "profile \"default\""}},
      {"AWS_PROFILE, with a session token",
       {{"AWS_PROFILE", "dev"}},
       "",
       "[default]\naws_access_key_id = NO\naws_secret_access_key = NO\n"
       "[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = devsecret\n"
       "aws_session_token = devtoken\n",
       {"AKIDDEV", "devsecret", "devtoken", "profile \"dev\""}},
      {"keys in the config file",
       {{"AWS_PROFILE", "ops"}},
       "[profile ops]\naws_access_key_id = AKIDOPS\naws_secret_access_key = opssecret\n",
       "",
       {"AKIDOPS", "opssecret", "", "profile \"ops\""}},
      {"a profile chosen by name before web identity, which then makes no call",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/nonexistent"},
        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"},
        {"AWS_PROFILE", "default"}},
       "",
       "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = filesecret\n",
       {"AKIDFILE", "filesecret", "", "profile \"default\""}},
      {"a profile with only a region is passed over for the environment's container",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/creds"}},
       "[default]\nregion = eu-west-1\n",
       "",
       {"AKIDBOX", "boxsecret", "boxtoken", "the container endpoint http://127.0.0.1:1/creds"}},
  };
  // Every case scripts the container's answer, but going by what it wants only the last case
  // reaches the container endpoint; the others must resolve to an earlier source first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRun run;
    run.variables.insert(c.variables.begin(), c.variables.end());
    run.http.script.push_back(
        Reply(200,
              R"({"AccessKeyId":"AKIDBOX","SecretAccessKey":"boxsecret","Token":"boxtoken"})"));
    const auto got = run.Resolve(c.config, c.credentials);
    ASSERT_TRUE(got.has_value()) << ErrorText(got);
    EXPECT_EQ(got->access_key_id, c.want.access_key_id);
    EXPECT_EQ(got->secret_access_key, c.want.secret_access_key);
    EXPECT_EQ(got->session_token, c.want.session_token);
    EXPECT_EQ(got->source, c.want.source);
  }
}

// Each case is a mistake in the configuration that must stop the chain with its own error, rather
// than move on to a later source.
TEST(ResolveCredentials, ConfigurationErrorsEndTheSearch) {
  struct {
    const char* name;
    Variables variables;
    std::string config;
    std::string credentials;
    std::string want;  // %h stands for the temporary home
  } cases[] = {
      {"half the environment's keys",
       {{"AWS_ACCESS_KEY_ID", "AKID"}},
       "",
       "",
       "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"},
      {"a chosen profile that is nowhere",
       {{"AWS_PROFILE", "nope"}},
       "",
       "",
       "profile \"nope\" is not in %h/.aws/credentials or %h/.aws/config"},
      {"half a profile's keys",
       {},
       "",
       "[default]\naws_secret_access_key = s3cr3t-value\n",
       "profile \"default\" has aws_secret_access_key but not aws_access_key_id"},
      {"a role with no source",
       {},
       "[default]\nrole_arn = arn:aws:iam::1:role/r\n",
       "",
       "profile \"default\" has role_arn but no source_profile, credential_source or "
       "web_identity_token_file"},
      {"source profiles in a loop",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
       "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n",
       "",
       "profiles name each other as source_profile: \"a\" -> \"b\" -> \"a\""},
      {"a source profile that is nowhere",
       {},
       "[default]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = gone\n",
       "",
       "profile \"gone\" is not in %h/.aws/credentials or %h/.aws/config"},
      {"a source profile without credentials",
       {},
       "[default]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = empty\n[profile empty]\n",
       "",
       "profile \"default\": the source of its role's credentials has none"},
      {"MFA",
       {},
       "[default]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = default\n"
       "mfa_serial = arn:aws:iam::1:mfa/u\n",
       "",
       "profile \"default\" needs an MFA code (mfa_serial), which this program cannot ask for"},
      {"plain http to a remote container endpoint",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://198.51.100.7/creds"}},
       "",
       "",
       "AWS_CONTAINER_CREDENTIALS_FULL_URI \"http://198.51.100.7/creds\": plain http is allowed "
       "only to a loopback address or the ECS and EKS credential endpoints"},
      {"nothing anywhere",
       {},
       "[default]\nregion = eu-west-1\n",
       "",
       "no AWS credentials found: none in the environment (AWS_ACCESS_KEY_ID); no web identity "
       "(AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN); profile \"default\" in "
       "%h/.aws/credentials or %h/.aws/config has none; no container endpoint "
       "(AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI); instance metadata service "
       "disabled by AWS_EC2_METADATA_DISABLED"},
      {"no files at all",
       {},
       "",
       "",
       "no AWS credentials found: none in the environment (AWS_ACCESS_KEY_ID); no web identity "
       "(AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN); no profile \"default\" in "
       "%h/.aws/credentials or %h/.aws/config; no container endpoint "
       "(AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI); instance metadata service "
       "disabled by AWS_EC2_METADATA_DISABLED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRun run;
    run.variables.insert(c.variables.begin(), c.variables.end());
    const auto got = run.Resolve(c.config, c.credentials);
    std::string want = c.want;
    // Every "%h" is replaced with the run's home path; the search restarts from the beginning
    // after each replacement.
    for (std::size_t at = want.find("%h"); at != std::string::npos; at = want.find("%h")) {
      want.replace(at, 2, run.home.Path());
    }
    EXPECT_EQ(ErrorText(got), want);
    // A configuration error must come before any network call.
    EXPECT_TRUE(run.http.requests.empty());
    // The "half a profile's keys" case puts s3cr3t-value in the secret; no error may show any part
    // of it.
    EXPECT_EQ(ErrorText(got).find("s3cr3t"), std::string::npos);
  }
}

// The command is given as the default profile's credential_process and run through the shell; each
// failing helper prints a secret, which its error must not repeat.
TEST(ResolveCredentials, CredentialProcess) {
  struct {
    const char* name;
    std::string command;
    std::string want_key;
    std::string want_error;
  } cases[] = {
      {"its JSON",
       R"(printf '{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "procsecret", "SessionToken": "proctoken"}')",
       "AKIDPROC", ""},
      {"a failing helper", R"(echo '{"SecretAccessKey":"leaked-secret-1"}'; exit 3)", "",
       "credential_process of profile \"default\": exited with status 3"},
      {"output that is not JSON", "echo SecretAccessKey=leaked-secret-1", "",
       "credential_process of profile \"default\": the answer is not a JSON object"},
      {"another version",
       R"(printf '{"Version":2,"AccessKeyId":"A","SecretAccessKey":"leaked-secret-1"}')", "",
       "credential_process of profile \"default\": the answer needs \"Version\": 1"},
      {"no key id", R"(printf '{"Version":1,"SecretAccessKey":"leaked-secret-1"}')", "",
       "credential_process of profile \"default\": the answer has no AccessKeyId"},
      {"output without end", "exec yes", "",
       "credential_process of profile \"default\": wrote more than 1048576 bytes; its process "
       "group was killed"},
      {"nesting without end", "head -c 5000 /dev/zero | tr '\\0' '['", "",
       "credential_process of profile \"default\": the answer is nested deeper than 1000 "
       "levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRun run;
    const auto got = run.Resolve("[default]\ncredential_process = " + c.command + "\n");
    // On success ErrorText gives an empty string, which is what the JSON case expects.
    EXPECT_EQ(ErrorText(got), c.want_error);
    // Only the case that succeeds checks the keys, and its secret and token are always procsecret
    // and proctoken.
    if (!c.want_key.empty()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->access_key_id, c.want_key);
      EXPECT_EQ(got->secret_access_key, "procsecret");
      EXPECT_EQ(got->session_token, "proctoken");
    }
  }
}

// top sources from mid, and mid from base's static keys; mid's role has to be assumed first so
// that its temporary keys can sign top's call.
TEST(ResolveCredentials, RoleChainAssumesEachRoleWithTheCredentialsBelowIt) {
  ChainRun run;
  run.variables["AWS_PROFILE"] = "top";
  run.http.script = {Reply(200, kStsAnswer), Reply(200, kStsAnswer)};
  const auto got = run.Resolve(
      "[profile top]\nrole_arn = arn:aws:iam::123456789012:role/top\nsource_profile = mid\n"
      "role_session_name = my session\nexternal_id = ext-1\n"
      "[profile mid]\nrole_arn = arn:aws:iam::123456789012:role/mid\nsource_profile = base\n"
      "role_session_name = mid\n",
      "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = basesecret\n");
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "ASIATEMP");
  EXPECT_EQ(got->secret_access_key, "temp/secret+key");
  EXPECT_EQ(got->session_token, "temp-token");
  EXPECT_EQ(got->source,
            "sts AssumeRole for role arn:aws:iam::123456789012:role/top of profile \"top\"");

  // Two calls in order: requests[0] assumes mid's role, requests[1] assumes top's.
  ASSERT_EQ(run.http.requests.size(), 2u);
  const HttpRequest& mid = run.http.requests[0];
  EXPECT_EQ(mid.method, "POST");
  // The STS endpoint is the regional one for the region the run passes, eu-west-1.
  EXPECT_EQ(mid.url, "https://sts.eu-west-1.amazonaws.com/");
  // Form encoding turns ':' into %3A and '/' into %2F; mid has no external_id, so its body ends at
  // the session name.
  EXPECT_EQ(mid.body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3A"
            "role%2Fmid&RoleSessionName=mid");
  ASSERT_TRUE(mid.signing.has_value());
  EXPECT_EQ(mid.signing->service, "sts");
  EXPECT_EQ(mid.signing->region, "eu-west-1");
  EXPECT_EQ(mid.signing->access_key_id, "AKIDBASE");
  // base's keys have no session token, so the first call is signed without one.
  EXPECT_EQ(mid.signing->session_token, "");

  const HttpRequest& top = run.http.requests[1];
  // A space in the session name is encoded as %20, not '+', and external_id is appended as
  // ExternalId only for the profile that sets it.
  EXPECT_EQ(top.body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3A"
            "role%2Ftop&RoleSessionName=my%20session&ExternalId=ext-1");
  ASSERT_TRUE(top.signing.has_value());
  // The second call is signed with the temporary credentials from the first STS answer.
  EXPECT_EQ(top.signing->access_key_id, "ASIATEMP");
  EXPECT_EQ(top.signing->session_token, "temp-token");
}

// Test that the keys of a source profile assume the role at once, although
// that profile names a role of its own.
TEST(ResolveCredentials, SourceProfileWithStaticKeysEndsTheChain) {
  // mid has both a role and static keys; its keys are used as they are to assume top, so mid's own
  // role and base are never reached.
  ChainRun run;
  run.variables["AWS_PROFILE"] = "top";
  run.http.script = {Reply(200, kStsAnswer)};
  const auto got = run.Resolve(
      "[profile top]\nrole_arn = arn:aws:iam::1:role/top\nsource_profile = mid\n"
      "[profile mid]\nrole_arn = arn:aws:iam::1:role/mid\nsource_profile = base\n"
      "aws_access_key_id = AKIDMID\naws_secret_access_key = midsecret\n"
      "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = basesecret\n");
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "ASIATEMP");
  // One STS call only, for top's role, signed with mid's static key id.
  ASSERT_EQ(run.http.requests.size(), 1u);
  EXPECT_NE(run.http.requests[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Ftop&"),
            std::string::npos);
  ASSERT_TRUE(run.http.requests[0].signing.has_value());
  EXPECT_EQ(run.http.requests[0].signing->access_key_id, "AKIDMID");
}

// The environment's web identity must be chosen over the default profile's static keys, which are
// valid and would otherwise win.
TEST(ResolveCredentials, WebIdentityOfTheEnvironmentBeforeTheDefaultProfile) {
  ChainRun run;
  // The trailing newline of the token file is trimmed before the token is sent.
  const std::string token_file = run.home.Write("token", "web-token\n");
  run.variables.insert(
      {{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}});
  run.http.script = {Reply(200, kStsAnswer)};
  const auto got =
      run.Resolve("", "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n");
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "ASIATEMP");
  // The source text names both the STS action and where the role came from ("web identity").
  EXPECT_EQ(got->source,
            "sts AssumeRoleWithWebIdentity for role arn:aws:iam::1:role/web of web identity");
}

// Test that a value bound for a header or the signature is refused by the
// name of its setting, without a request and without showing the value.
TEST(ResolveCredentials, ControlCharactersAreRefusedByTheSettingsName) {
  // Each case carries a control character (CR LF, \x01, a tab, DEL, ESC) in a value; the error
  // must name only the setting, never the value.
  struct {
    const char* name;
    Variables variables;
    std::string credentials;
    std::vector<HttpOutcome> script;
    std::string want;
  } cases[] = {
      {"environment key id",
       {{"AWS_ACCESS_KEY_ID", "AKID\r\nX-Leak: 1"}, {"AWS_SECRET_ACCESS_KEY", "s"}},
       "",
       {},
       "AWS_ACCESS_KEY_ID must not hold a line break or another control character"},
      {"environment secret",
       {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s\x01X-Leak"}},
       "",
       {},
       "AWS_SECRET_ACCESS_KEY must not hold a line break or another control character"},
      {"environment token, a tab",
       {{"AWS_ACCESS_KEY_ID", "AKID"},
        {"AWS_SECRET_ACCESS_KEY", "s"},
        {"AWS_SESSION_TOKEN", "t\tX-Leak"}},
       "",
       {},
       "AWS_SESSION_TOKEN must not hold a line break or another control character"},
      {"a continued key id in the credentials file",
       {},
       "[default]\naws_access_key_id = AKID\n  X-Leak\naws_secret_access_key = s\n",
       {},
       "aws_access_key_id of profile \"default\" must not hold a line break or another "
       "control character"},
      {"a session token with DEL",
       {},
       "[default]\naws_access_key_id = AKID\naws_secret_access_key = s\n"
       "aws_session_token = t\x7fX-Leak\n",
       {},
       "aws_session_token of profile \"default\" must not hold a line break or another control "
       "character"},
      {"the container token",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "t\x1b[2JX-Leak"}},
       "",
       {},
       "container credentials: AWS_CONTAINER_AUTHORIZATION_TOKEN must not hold a line break or "
       "another control character"},
      {"the container's answer",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:1/"}},
       "",
       {Reply(200, R"({"AccessKeyId":"A","SecretAccessKey":"S","Token":"t\r\nX-Leak"})")},
       "the container endpoint http://127.0.0.1:1/: Token must not hold a line break or another "
       "control character"},
      {"the instance metadata token",
       {{"AWS_EC2_METADATA_DISABLED", "false"}},
       "",
       {Reply(200, "t\r\nX-Leak: 1")},
       "the session token of the instance metadata service must not hold a line break or "
       "another control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRun run;
    // Assignment, unlike insert, replaces the default AWS_EC2_METADATA_DISABLED=true, which the
    // metadata case needs in order to turn the service back on.
    for (const auto& [name, value] : c.variables) run.variables[name] = value;
    run.http.script.assign(c.script.begin(), c.script.end());
    const auto got = run.Resolve("", c.credentials);
    EXPECT_EQ(ErrorText(got), c.want);
    // The number of requests equals the number of scripted replies: cases with an empty script
    // make none, and the others stop after the one request whose answer is refused.
    EXPECT_EQ(run.http.requests.size(), c.script.size());
  }
}

// The profile is its own source_profile, so its static keys sign the AssumeRole call for its own
// role.
TEST(ResolveCredentials, RefusedRoleNamesTheCallAndHidesTheSecret) {
  ChainRun run;
  // AWS_ENDPOINT_URL_STS takes the place of the regional STS endpoint; the error names this URL.
  run.variables["AWS_ENDPOINT_URL_STS"] = "http://127.0.0.1:9/";
  // The refusal echoes the source secret; in the expected error it is replaced by "[redacted]".
  run.http.script = {Reply(403,
                           "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no for "
                           "sourcesecret-long</Message></Error></ErrorResponse>")};
  const auto got = run.Resolve(
      "[default]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = default\n"
      "aws_access_key_id = AKIDSELF\naws_secret_access_key = sourcesecret-long\n");
  EXPECT_EQ(ErrorText(got),
            "credentials of role arn:aws:iam::1:role/r of profile \"default\": sts AssumeRole at "
            "http://127.0.0.1:9/: HTTP 403 AccessDenied: no for [redacted]");
}

// AssumeRoleWithWebIdentity carries the token in the body and sends no signature.
TEST(ResolveCredentials, WebIdentityIsAnUnsignedCallWithTheToken) {
  ChainRun run;
  const std::string token_file = run.home.Write("token", "eyJhbGciOiJSUzI1NiJ9.payload.sig\n");
  run.variables.insert({{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file},
                        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"},
                        {"AWS_ROLE_SESSION_NAME", "pod-1"}});
  run.http.script = {Reply(200, kStsAnswer)};
  const auto got = run.Resolve();
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "ASIATEMP");
  ASSERT_EQ(run.http.requests.size(), 1u);
  // No signing is attached to the request.
  EXPECT_FALSE(run.http.requests[0].signing.has_value());
  EXPECT_EQ(run.http.requests[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3A"
            "role%2Fweb&RoleSessionName=pod-1&WebIdentityToken=eyJhbGciOiJSUzI1NiJ9.payload.sig");

  // A service that echoes the token in its refusal does not get it shown.
  ChainRun refused;
  // The copied variables keep the token file path inside run's home, which stays alive, while HOME
  // becomes refused's own home when it resolves.
  refused.variables = run.variables;
  refused.http.script = {Reply(400,
                               "<Error><Code>InvalidIdentityToken</Code><Message>bad token "
                               "eyJhbGciOiJSUzI1NiJ9.payload.sig</Message></Error>")};
  const auto none = refused.Resolve();
  // With no endpoint override the error names the regional STS URL, and the token echoed by the
  // service is shown as "[redacted]".
  EXPECT_EQ(ErrorText(none),
            "credentials of role arn:aws:iam::1:role/web of web identity: sts "
            "AssumeRoleWithWebIdentity at https://sts.eu-west-1.amazonaws.com/: HTTP 400 "
            "InvalidIdentityToken: bad token [redacted]");
}

// A full URI with a token file: the file's trimmed content becomes the Authorization header,
// taking precedence over AWS_CONTAINER_AUTHORIZATION_TOKEN, whose value "ignored" must not be
// sent.
TEST(ResolveCredentials, ContainerEndpoint) {
  ChainRun run;
  const std::string token_file = run.home.Write("eks-token", "pod-identity-token\n");
  run.variables.insert(
      {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1/credentials"},
       {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file},
       {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored"}});
  run.http.script = {
      Reply(200,
            R"({"AccessKeyId":"AKIDC","SecretAccessKey":"cs","Token":"ct","Expiration":"x"})")};
  const auto got = run.Resolve();
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "AKIDC");
  EXPECT_EQ(got->session_token, "ct");
  ASSERT_EQ(run.http.requests.size(), 1u);
  EXPECT_EQ(run.http.requests[0].url, "http://169.254.170.23/v1/credentials");
  // The container request is marked direct, and so are all metadata requests.
  EXPECT_TRUE(run.http.requests[0].direct);
  EXPECT_EQ(run.http.requests[0].headers,
            std::vector<std::string>{"Authorization: pod-identity-token"});

  ChainRun relative;
  relative.variables["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/abc";
  // The endpoint's JSON refusal is reported as HTTP status, code and message.
  relative.http.script = {Reply(401, R"({"code":"AccessDenied","message":"bad token"})")};
  const auto none = relative.Resolve();
  EXPECT_EQ(ErrorText(none),
            "container credentials at http://169.254.170.2/v2/credentials/abc: HTTP 401 "
            "AccessDenied: bad token");
  // With no token set, no Authorization header is sent.
  EXPECT_TRUE(relative.http.requests[0].headers.empty());
}

// Test that only a path on the ECS endpoint, and only an http URL to this
// host or the link's endpoints, is asked for credentials: libcurl's reading
// of the URL decides the host.
TEST(ResolveCredentials, ContainerUrlsThatNameAnotherHostAreRefused) {
  // Each case sets one container variable; an empty want means the URL is accepted and exactly one
  // request is made.
  struct {
    const char* variable;
    std::string value;
    std::string want;  // the error, or empty when the request is made
  } cases[] = {
      {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "@192.0.2.2:5110/creds",
       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI \"@192.0.2.2:5110/creds\": it must begin with "
       "\"/\""},
      {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", ".evil.example/creds",
       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI \".evil.example/creds\": it must begin with "
       "\"/\""},
      {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "//192.0.2.2/creds", ""},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1@192.0.2.2/creds",
       "AWS_CONTAINER_CREDENTIALS_FULL_URI \"http://127.0.0.1@192.0.2.2/creds\": plain http is "
       "allowed only to a loopback address or the ECS and EKS credential endpoints"},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1.evil.example/creds",
       "AWS_CONTAINER_CREDENTIALS_FULL_URI \"http://127.0.0.1.evil.example/creds\": plain http "
       "is allowed only to a loopback address or the ECS and EKS credential endpoints"},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "HTTP://127.0.0.1:8/creds", ""},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://[::1]:8/creds", ""},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://creds.example/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ChainRun run;
    run.variables[c.variable] = c.value;
    run.http.script.push_back(Reply(200, R"({"AccessKeyId":"A","SecretAccessKey":"S"})"));
    const auto got = run.Resolve();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << ErrorText(got);
      EXPECT_EQ(run.http.requests.size(), 1u);
    } else {
      EXPECT_EQ(ErrorText(got), c.want);
      EXPECT_TRUE(run.http.requests.empty());
    }
  }
}

// Version 2 of the metadata protocol: a PUT for a session token, then a GET for the role list,
// then a GET for the first role's credentials, all on the overriding endpoint.
TEST(ResolveCredentials, InstanceMetadataServiceV2) {
  ChainRun run;
  run.variables.erase("AWS_EC2_METADATA_DISABLED");
  run.variables["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = "http://127.0.0.1:8/";
  run.http.script = {
      Reply(200, "session-token-abc"), Reply(200, "role-one\nrole-two\n"),
      Reply(200,
            R"({"Code":"Success","AccessKeyId":"AKIDI","SecretAccessKey":"is","Token":"it"})")};
  const auto got = run.Resolve();
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->access_key_id, "AKIDI");
  EXPECT_EQ(got->source, "the instance metadata service (role role-one)");
  struct Seen {
    std::string method, url, header;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& request : run.http.requests) {
    EXPECT_TRUE(request.direct);
    // headers.at(0) takes the first header of each request, which is the only one the comparison
    // checks.
    seen.push_back({request.method, request.url, request.headers.at(0)});
  }
  const std::vector<Seen> want = {
      {"PUT", "http://127.0.0.1:8/latest/api/token", "X-aws-ec2-metadata-token-ttl-seconds: 21600"},
      {"GET", "http://127.0.0.1:8/latest/meta-data/iam/security-credentials/",
       "X-aws-ec2-metadata-token: session-token-abc"},
      {"GET", "http://127.0.0.1:8/latest/meta-data/iam/security-credentials/role-one",
       "X-aws-ec2-metadata-token: session-token-abc"},
  };
  EXPECT_EQ(seen, want);
}

// A missing or unusable metadata service is not a configuration error: the chain ends with "no AWS
// credentials found", and the metadata reason comes last.
TEST(ResolveCredentials, InstanceMetadataServiceAbsentOrWithoutRole) {
  struct {
    const char* name;
    std::vector<HttpOutcome> script;
    std::string want_tail;  // of the "no AWS credentials found" error
  } cases[] = {
      {"no service",
       {NoResponse("Connection timed out after 1000 milliseconds", true)},
       "no instance metadata service (token request at http://169.254.169.254/latest/api/token: "
       "Connection timed out after 1000 milliseconds)"},
      {"IMDS turned off on the instance",
       {Reply(403, "")},
       "no instance metadata service (token request at http://169.254.169.254/latest/api/token: "
       "HTTP 403)"},
      {"no role",
       {Reply(200, "t"), Reply(404, "")},
       "the instance metadata service has no IAM role for this instance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRun run;
    run.variables.erase("AWS_EC2_METADATA_DISABLED");
    run.http.script.assign(c.script.begin(), c.script.end());
    const auto got = run.Resolve();
    EXPECT_TRUE(ErrorText(got).starts_with("no AWS credentials found: ")) << ErrorText(got);
    EXPECT_TRUE(ErrorText(got).ends_with(c.want_tail)) << ErrorText(got);
    // With no endpoint override, the first request goes to the default address 169.254.169.254.
    EXPECT_EQ(run.http.requests[0].url, "http://169.254.169.254/latest/api/token");
  }
}

// kProcess needs "Version": 1 and reads SessionToken; kMetadata reads Token and rejects any Code
// other than Success. No error may quote the content of the answer.
TEST(ParseCredentialsJson, ShapesAndErrorsWithoutContent) {
  struct {
    std::string json;
    JsonShape shape;
    std::string want_key;
    std::string want_token;
    std::string error;
  } cases[] = {
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S"})", JsonShape::kProcess, "A", "",
       ""},
      {R"({"AccessKeyId":"A","SecretAccessKey":"S","Token":"T"})", JsonShape::kMetadata, "A", "T",
       ""},
      {R"({"Code":"Failure","AccessKeyId":"A","SecretAccessKey":"hidden-secret"})",
       JsonShape::kMetadata, "", "", "o: the answer's Code is \"Failure\""},
      {R"({"AccessKeyId":"A","SecretAccessKey":7})", JsonShape::kMetadata, "", "",
       "o: the answer has no SecretAccessKey"},
      {R"({"AccessKeyId":"A","SecretAccessKey":"hidden-secret")", JsonShape::kMetadata, "", "",
       "o: the answer is not a JSON object"},
      {R"(["hidden-secret"])", JsonShape::kProcess, "", "", "o: the answer is not a JSON object"},
      {std::string(1001, '[') + std::string(1001, ']'), JsonShape::kProcess, "", "",
       "o: the answer is nested deeper than 1000 levels"},
      {std::string(1000, '[') + std::string(1000, ']'), JsonShape::kProcess, "", "",
       "o: the answer is not a JSON object"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T\r\nX: y"})",
       JsonShape::kProcess, "", "",
       "o: SessionToken must not hold a line break or another control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = ParseCredentialsJson(c.json, c.shape, "o");
    EXPECT_EQ(ErrorText(got), c.error);
    // A failed parse is compared as an empty key and an empty token.
    EXPECT_EQ(got ? got->access_key_id : "", c.want_key);
    EXPECT_EQ(got ? got->session_token : "", c.want_token);
  }
}

// The STS parser needs all three of key id, secret and session token; with the token missing, the
// answer counts as holding no credentials.
TEST(ParseStsCredentials, NeedsAllThree) {
  const auto got = ParseStsCredentials(kStsAnswer, "o");
  ASSERT_TRUE(got.has_value()) << ErrorText(got);
  EXPECT_EQ(got->secret_access_key, "temp/secret+key");
  // A bare Credentials element, with no response envelope around it, is enough for the parser to
  // find the other two values.
  const auto none = ParseStsCredentials(
      "<Credentials><AccessKeyId>A</AccessKeyId><SecretAccessKey>hidden</SecretAccessKey>"
      "</Credentials>",
      "o");
  EXPECT_EQ(ErrorText(none), "o: the answer holds no credentials");
}

}  // namespace
}  // namespace aws
