/*
 * Checks the client from request encoding to error text. EncodeRequest and DecodePage are tested
 * directly, and SsmClient is tested through ClientRun. ClientRun points HOME at a temporary
 * directory, disables the instance metadata service and swaps HTTP for a FakeHttp that replays a
 * scripted list of outcomes and records each request. Creation cases check the region, endpoint
 * and config errors without sending anything; request cases check the signed POST and its paging
 * body; failure cases check that messages name the call and endpoint while secrets never appear.
 * ThrottlingNotice's wording and rounding are checked on their own.
 */
#include "aws/client.h"

#include <gtest/gtest.h>

#include "aws/testing.h"
#include "testing/temp_dir.h"

namespace aws {
namespace {

using config::GetParametersByPathRequest;
using config::Parameter;
using config::ParametersPage;
using testing::ErrorText;
using testing::FakeHttp;
using testing::NoResponse;
using testing::Reply;
using Variables = std::map<std::string, std::string, std::less<>>;

// Three cases: no token; quotes escaped with NextToken sorted before Path; and an invalid 0xFF
// byte replaced by U+FFFD (EF BF BD) instead of throwing.
TEST(EncodeRequest, TheFieldsWeSend) {
  struct {
    GetParametersByPathRequest request;
    std::string want;
  } cases[] = {
      {{"/app/", true, std::nullopt}, R"({"Path":"/app/","WithDecryption":true})"},
      {{"/a \"b\"/", true, "tok=="},
       R"({"NextToken":"tok==","Path":"/a \"b\"/","WithDecryption":true})"},
      {{"/bad\xff/", true, std::nullopt},
       "{\"Path\":\"/bad\xEF\xBF\xBD/\",\"WithDecryption\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeRequest(c.request), c.want);
  }
}

// Compares the token, the count and, for each present entry, Name and Value; the size ASSERT ends
// the test before the loop could index past got.
void expectPage(const ParametersPage& got, const ParametersPage& want) {
  EXPECT_EQ(got.NextToken, want.NextToken);
  ASSERT_EQ(got.Parameters.size(), want.Parameters.size());
  for (std::size_t i = 0; i < want.Parameters.size(); ++i) {
    SCOPED_TRACE(i);
    // A null record must stay null at the same position.
    ASSERT_EQ(got.Parameters[i].has_value(), want.Parameters[i].has_value());
    if (!want.Parameters[i]) continue;
    EXPECT_EQ(got.Parameters[i]->Name, want.Parameters[i]->Name);
    EXPECT_EQ(got.Parameters[i]->Value, want.Parameters[i]->Value);
  }
}

// An empty body gives no page; "{}", an empty list and null fields give an empty page. The last
// case drops unknown fields such as Type and Version, keeps the null record as nullopt and treats
// absent or null Name and Value as nullopt.
TEST(DecodePage, RecordsTokensAndAbsentFields) {
  struct {
    std::string body;
    std::optional<ParametersPage> want;
  } cases[] = {
      {"", std::nullopt},
      {R"({"Parameters":[]})", ParametersPage{}},
      {R"({})", ParametersPage{}},
      {R"({"Parameters":null,"NextToken":null})", ParametersPage{}},
      {R"({"Parameters":[{"Name":"/a/i","Value":"eth0","Type":"String","Version":3},null,
           {"Name":"/a/x"},{"Value":"v"},{"Name":null,"Value":null}],"NextToken":"n1"})",
       ParametersPage{{Parameter{"/a/i", "eth0"}, std::nullopt, Parameter{"/a/x", std::nullopt},
                       Parameter{std::nullopt, "v"}, Parameter{}},
                      "n1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto page = DecodePage(c.body);
    // The outer result must succeed before its inner optional is compared with want.
    ASSERT_TRUE(page.has_value()) << ErrorText(page);
    ASSERT_EQ(page->has_value(), c.want.has_value());
    if (*page) expectPage(**page, *c.want);
  }
}

// Test that an answer we cannot read is reported without any of its
// content, which holds decrypted values.
TEST(DecodePage, MalformedAnswersNeverShowTheirContent) {
  // A body cut short and a bare JSON string both give "not a JSON object". The depth cases are
  // 1001 nested arrays, and a Value 999 arrays deep under an object, a list and a record, 1002
  // levels in all.
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"Parameters":[{"Name":"/a/p","Value":"decrypted-secret"})", "not a JSON object"},
      {R"("decrypted-secret")", "not a JSON object"},
      {R"({"Parameters":{"Name":"decrypted-secret"}})", "Parameters is not a list"},
      {R"({"Parameters":["decrypted-secret"]})", "a parameter is not an object"},
      {R"({"Parameters":[{"Name":"/a/p","Value":["decrypted-secret"]}]})", "a Value is not text"},
      {R"({"Parameters":[{"Name":1}]})", "a Name is not text"},
      {R"({"NextToken":5})", "NextToken is not text"},
      {std::string(1001, '[') + std::string(1001, ']'), "nested deeper than 1000 levels"},
      {R"({"Parameters":[{"Name":"/a/p","Value":)" + std::string(999, '[') + std::string(999, ']') +
           "}]}",
       "nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto page = DecodePage(c.body);
    // Each message must equal the fixed prefix plus the field text exactly, so no part of the
    // body, such as decrypted-secret, can appear in it.
    EXPECT_EQ(ErrorText(page), "ssm GetParametersByPath: malformed answer: " + c.want);
  }
}

// Each run gets its own home, fake HTTP and list of waits. Because the metadata service is
// disabled, the credential chain ends without reaching the network.
struct ClientRun {
  test_support::TempDir home;
  Variables variables{{"AWS_EC2_METADATA_DISABLED", "true"}, {"AWS_REGION", "eu-west-1"}};
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::vector<std::chrono::milliseconds> sleeps;

  base::Result<std::unique_ptr<SsmClient>> Create() {
    // HOME is set here rather than among the defaults because tests replace variables wholesale
    // before calling Create.
    variables["HOME"] = home.Path();
    return SsmClient::Create(
        ClientSeams{Environment(variables), http,
                    RetryHooks{[this](std::chrono::milliseconds wait) { sleeps.push_back(wait); },
                               [] { return 0.25; }}});
  }
};

TEST(SsmClient, CreationNeedsARegionAndAGoodEndpoint) {
  struct {
    const char* name;
    Variables variables;
    std::string config;
    std::string region;
    std::string endpoint;
    std::string error;  // %h stands for the temporary home
  } cases[] = {
      {"defaults",
       {{"AWS_REGION", "eu-west-1"}},
       "",
       "eu-west-1",
       "https://ssm.eu-west-1.amazonaws.com/",
       ""},
      {"from the profile",
       {{"AWS_PROFILE", "dev"}},
       "[profile dev]\nregion = us-east-2\nendpoint_url = http://127.0.0.1:5000\n",
       "us-east-2",
       "http://127.0.0.1:5000/",
       ""},
      {"no region",
       {},
       "",
       "",
       "",
       "no AWS region: set AWS_REGION, or region in profile \"default\" of %h/.aws/config"},
      {"bad endpoint",
       {{"AWS_REGION", "eu-west-1"}, {"AWS_ENDPOINT_URL_SSM", "localhost:5000"}},
       "",
       "",
       "",
       "invalid endpoint URL \"localhost:5000\" from AWS_ENDPOINT_URL_SSM: it must begin with "
       "https:// or http://"},
      {"bad attempts",
       {{"AWS_REGION", "eu-west-1"}, {"AWS_MAX_ATTEMPTS", "-1"}},
       "",
       "",
       "",
       "invalid AWS_MAX_ATTEMPTS \"-1\": want a whole number from 1 to 10000"},
      {"broken config file",
       {{"AWS_REGION", "eu-west-1"}},
       "[default\n",
       "",
       "",
       "%h/.aws/config line 1: a section header needs a closing \"]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun run;
    run.variables = c.variables;
    // The assignment above dropped the defaults, so metadata is disabled again; AWS_REGION is
    // present only where a case sets it.
    run.variables["AWS_EC2_METADATA_DISABLED"] = "true";
    if (!c.config.empty()) run.home.Write(".aws/config", c.config);
    const auto client = run.Create();
    std::string want = c.error;
    // Each of these messages holds %h at most once.
    if (const auto at = want.find("%h"); at != std::string::npos)
      want.replace(at, 2, run.home.Path());
    EXPECT_EQ(ErrorText(client), want);
    if (client) {
      EXPECT_EQ((*client)->region(), c.region);
      EXPECT_EQ((*client)->endpoint(), c.endpoint);
    }
    // Credentials are resolved only at the first request, so creation never sends one.
    EXPECT_TRUE(run.http->requests.empty());
  }
}

TEST(SsmClient, SendsASignedJsonRequestAndReadsThePage) {
  ClientRun run;
  run.variables.insert({{"AWS_ACCESS_KEY_ID", "AKIDX"},
                        {"AWS_SECRET_ACCESS_KEY", "sk"},
                        {"AWS_SESSION_TOKEN", "st"},
                        {"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:5000"}});
  // Two replies, consumed in order by the two calls below.
  run.http->script = {Reply(200,
                            R"({"Parameters":[{"Name":"/a/i","Value":"eth0"}],"NextToken":"n"})"),
                      Reply(200, R"({"Parameters":[]})")};
  const auto client = run.Create();
  ASSERT_TRUE(client.has_value()) << ErrorText(client);

  // The first call has no token, so its body holds only Path and WithDecryption.
  const auto page = (*client)->GetParametersByPath({"/a/", true, std::nullopt});
  ASSERT_TRUE(page.has_value()) << ErrorText(page);
  ASSERT_TRUE(page->has_value());
  EXPECT_EQ((*page)->NextToken, "n");
  ASSERT_EQ((*page)->Parameters.size(), 1u);
  EXPECT_EQ((*page)->Parameters[0]->Value, "eth0");
  // The second call pages on with the first page's token "n".
  const auto second = (*client)->GetParametersByPath({"/a/", true, "n"});
  EXPECT_TRUE(second.has_value());

  ASSERT_EQ(run.http->requests.size(), 2u);
  const HttpRequest& request = run.http->requests[0];
  EXPECT_EQ(request.method, "POST");
  // The endpoint taken from AWS_ENDPOINT_URL_SSM gains a trailing slash.
  EXPECT_EQ(request.url, "http://127.0.0.1:5000/");
  EXPECT_EQ(request.headers,
            (std::vector<std::string>{"Content-Type: application/x-amz-json-1.1",
                                      "X-Amz-Target: AmazonSSM.GetParametersByPath"}));
  EXPECT_EQ(request.body, R"({"Path":"/a/","WithDecryption":true})");
  EXPECT_FALSE(request.direct);
  ASSERT_TRUE(request.signing.has_value());
  // The signing carries eu-west-1 and ssm, with the key, secret and token from the environment.
  EXPECT_EQ(request.signing->region, "eu-west-1");
  EXPECT_EQ(request.signing->service, "ssm");
  EXPECT_EQ(request.signing->access_key_id, "AKIDX");
  EXPECT_EQ(request.signing->secret_access_key, "sk");
  EXPECT_EQ(request.signing->session_token, "st");
  // Only the second body holds NextToken, and it is sorted first.
  EXPECT_EQ(run.http->requests[1].body, R"({"NextToken":"n","Path":"/a/","WithDecryption":true})");
}

TEST(SsmClient, FailuresNameTheCallAndNeverTheSecrets) {
  // Values that must never show in a message, even when the answer echoes them.
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string token = "FwoGZXIvYXdzEJr//////////wEaDEXAMPLETOKEN";
  struct {
    const char* name;
    Variables variables;
    std::vector<HttpOutcome> script;
    std::string want;
    // Requests FakeHttp must have seen: one for the 403, three for throttling when no attempt
    // count is set, two with AWS_MAX_ATTEMPTS set to 2, and none without credentials.
    std::size_t requests;
  } cases[] = {
      {"refused signature",
       {{"AWS_ACCESS_KEY_ID", "AKIDX"},
        {"AWS_SECRET_ACCESS_KEY", secret},
        {"AWS_SESSION_TOKEN", token}},
       {Reply(403,
              "<ErrorResponse><Errors><Error><Code>SignatureDoesNotMatch</Code><Message>Check "
              "your key " +
                  secret + "</Message></Error></Errors></ErrorResponse>",
              {{"x-amzn-requestid", "r1"}})},
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: HTTP 403 "
       "SignatureDoesNotMatch: Check your key [redacted] (request id r1)",
       1},
      {"throttled until the attempts ran out",
       {{"AWS_ACCESS_KEY_ID", "AKIDX"}, {"AWS_SECRET_ACCESS_KEY", secret}},
       {Reply(400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})"),
        Reply(400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})"),
        Reply(400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})")},
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: HTTP 400 "
       "ThrottlingException: Rate exceeded (3 attempts)",
       3},
      {"unreachable",
       {{"AWS_ACCESS_KEY_ID", "AKIDX"},
        {"AWS_SECRET_ACCESS_KEY", secret},
        {"AWS_MAX_ATTEMPTS", "2"}},
       {NoResponse("Failed to connect to ssm.eu-west-1.amazonaws.com port 443", true),
        NoResponse("Failed to connect to ssm.eu-west-1.amazonaws.com port 443", true)},
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: Failed to connect to "
       "ssm.eu-west-1.amazonaws.com port 443 (2 attempts)",
       2},
      {"no credentials",
       {},
       {},
       "ssm GetParametersByPath: no AWS credentials found: none in the environment "
       "(AWS_ACCESS_KEY_ID); no web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN); no "
       "profile \"default\" in %h/.aws/credentials or %h/.aws/config; no container endpoint "
       "(AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI); instance metadata service "
       "disabled by AWS_EC2_METADATA_DISABLED",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRun run;
    // insert keeps the base AWS_REGION and metadata setting and adds the case's keys.
    run.variables.insert(c.variables.begin(), c.variables.end());
    run.http->script.assign(c.script.begin(), c.script.end());
    const auto client = run.Create();
    ASSERT_TRUE(client.has_value()) << ErrorText(client);
    const auto page = (*client)->GetParametersByPath({"/a/", true, std::nullopt});
    std::string want = c.want;
    // A loop, because the no-credentials message names the home twice.
    for (auto at = want.find("%h"); at != std::string::npos; at = want.find("%h")) {
      want.replace(at, 2, run.home.Path());
    }
    EXPECT_EQ(ErrorText(page), want);
    EXPECT_FALSE(page.has_value());
    EXPECT_EQ(run.http->requests.size(), c.requests);
    // Secret and token are searched for in the whole text, independent of the expected message.
    EXPECT_EQ(ErrorText(page).find(secret), std::string::npos);
    EXPECT_EQ(ErrorText(page).find(token), std::string::npos);
  }
}

TEST(SsmClient, AnEmptyAnswerIsNoPage) {
  ClientRun run;
  run.variables.insert({{"AWS_ACCESS_KEY_ID", "AKIDX"}, {"AWS_SECRET_ACCESS_KEY", "sk"}});
  // A 200 answer whose body is empty.
  run.http->script = {Reply(200, "")};
  const auto client = run.Create();
  ASSERT_TRUE(client.has_value());
  const auto page = (*client)->GetParametersByPath({"/a/", true, std::nullopt});
  ASSERT_TRUE(page.has_value()) << ErrorText(page);
  // The call succeeds but holds no page.
  EXPECT_FALSE(page->has_value());
}

TEST(ThrottlingNotice, SaysWhoThrottledAndWhenTheNextAttemptComes) {
  using std::chrono::milliseconds;
  // Waits of 1260, 19980 and 40 ms round to 1.3, 20.0 and 0.0 s; an empty service reads as the
  // credentials endpoint; a retry that is not throttled gives an empty line.
  struct {
    RetryNotice notice;
    std::string want;
  } cases[] = {
      {{"ssm", 1, 10, milliseconds(1260), true},
       "the parameter store throttled the call (attempt 1 of 10); next attempt in 1.3 s"},
      {{"sts", 4, 5, milliseconds(19980), true},
       "STS throttled the call (attempt 4 of 5); next attempt in 20.0 s"},
      {{"", 2, 3, milliseconds(40), true},
       "the credentials endpoint throttled the call (attempt 2 of 3); next attempt in 0.0 s"},
      {{"ssm", 1, 3, milliseconds(500), false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ThrottlingNotice(c.notice), c.want);
  }
}

}  // namespace
}  // namespace aws
