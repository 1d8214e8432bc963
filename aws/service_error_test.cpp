/*
 * Tests how failed responses become error texts. It covers ParseServiceError on header, JSON and
 * XML forms, and on control characters. It also covers CallError for service errors, bare statuses
 * and transport failures, and Redact's rules, including that redaction precedes the cut of a long
 * message.
 */
#include "aws/service_error.h"

#include <gtest/gtest.h>

#include "aws/testing.h"

namespace aws {
namespace {

using testing::NoResponse;
using testing::Reply;

TEST(ParseServiceError, JsonXmlAndHeaderForms) {
  // In the header case, the errortype header overrides the body's __type and loses everything from
  // its colon, while the body's capitalised Message is still read. The last case expects escapes
  // as backslash-x text and CR and LF each turned into a space, so a body cannot break a log line.
  struct {
    const char* name;
    HttpOutcome outcome;
    std::string code;
    std::string message;
    std::string request_id;
  } cases[] = {
      {"JSON with a namespace",
       Reply(
           400,
           R"({"__type":"com.amazonaws.ssm#AccessDeniedException","message":"User: x is not authorized"})",
           {{"x-amzn-requestid", "req-1"}}),
       "AccessDeniedException", "User: x is not authorized", "req-1"},
      {"the header wins and loses its suffix",
       Reply(400, R"({"__type":"Other","Message":"m"})",
             {{"x-amzn-errortype", "ThrottlingException:http://internal.amazon.com/coral/"}}),
       "ThrottlingException", "m", ""},
      {"lower-case code, as container endpoints answer",
       Reply(401, R"({"code":"Unauthorized","message":"bad token"})"), "Unauthorized", "bad token",
       ""},
      {"XML, as moto and STS answer",
       Reply(
           403,
           "<?xml version=\"1.0\"?><ErrorResponse><Errors><Error><Code>SignatureDoesNotMatch</Code>"
           "<Message>The request signature we calculated does not match</Message>"
           "<Type>Sender</Type></Error></Errors><RequestId>r-2</RequestId></ErrorResponse>"),
       "SignatureDoesNotMatch", "The request signature we calculated does not match", "r-2"},
      {"neither", Reply(502, "<html>Bad Gateway</html>"), "", "", ""},
      {"a message kept on one line", Reply(400, R"({"__type":"X","message":"a\nb\tc"})"), "X",
       "a b c", ""},
      {"every text escaped",
       Reply(400,
             "<Error><Code>C\x1b[2J</Code><Message>m\r\n[pktgrab] forged</Message></Error>"
             "<RequestId>r\n\x07</RequestId>"),
       "C\\x1b[2J", "m  [pktgrab] forged", "r \\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceError error = ParseServiceError(*c.outcome);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.request_id, c.request_id);
  }
}

TEST(CallError, NamesCallStatusCodeAndMessage) {
  // With one attempt no count is appended. With three, the count follows either the bare status
  // (an HTML body names no code or message) or the transport message.
  struct {
    const char* name;
    HttpOutcome outcome;
    int attempts;
    std::string want;
  } cases[] = {
      {"service error",
       Reply(400, R"({"__type":"AccessDeniedException","message":"not allowed"})",
             {{"x-amzn-requestid", "abc"}}),
       1,
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: HTTP 400 "
       "AccessDeniedException: not allowed (request id abc)"},
      {"status only, after retries", Reply(503, "<html>down</html>"), 3,
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: HTTP 503 (3 attempts)"},
      {"no response", NoResponse("Failed to connect to 127.0.0.1 port 9: Connection refused", true),
       3,
       "ssm GetParametersByPath at https://ssm.eu-west-1.amazonaws.com/: Failed to connect to "
       "127.0.0.1 port 9: Connection refused (3 attempts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No secrets are passed, so nothing is redacted.
    EXPECT_EQ(CallError("ssm GetParametersByPath", "https://ssm.eu-west-1.amazonaws.com/",
                        c.outcome, c.attempts, {})
                  .message(),
              c.want);
  }
}

// Test that a secret echoed anywhere into an error (a misbehaving service,
// a proxy, a URL) never reaches the text.
TEST(CallError, NeverShowsASecret) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string token = "IQoJb3JpZ2luX2VjEJr//////////wEaCXVzLWVhc3QtMSJHMEUCIQ";
  // The empty entry is below the 8-byte minimum and is skipped rather than matching everywhere.
  const std::vector<std::string> secrets{secret, token, ""};
  // Secrets arrive by each path: a JSON message, an XML code and message, and a transport error
  // holding the secret twice. In every case the URL carries the token, which only the final Redact
  // of the whole text covers.
  const HttpOutcome outcomes[] = {
      Reply(403, R"({"__type":"SignatureDoesNotMatch","message":"key )" + secret + " token " +
                     token + "\"}"),
      Reply(400, "<Error><Code>" + token + "</Code><Message>" + secret + "</Message></Error>"),
      NoResponse("proxy said " + secret + secret, false),
  };
  for (const auto& outcome : outcomes) {
    const std::string text =
        CallError("sts AssumeRole", "https://sts.amazonaws.com/?" + token, outcome, 1, secrets)
            .message();
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_NE(text.find("[redacted]"), std::string::npos);
  }
}

// Test that a long message is cut after the secrets are taken out: one that
// straddles the cut must not show its head.
TEST(CallError, LongMessageIsCutAfterRedaction) {
  const std::string token = "SESSIONTOKENfault0123456789abcdefTOKEN";
  const std::vector<std::string> secrets{token};
  // Redacted, the message is 500 bytes, the 10-byte mark and 100 bytes, which exceeds 512, so the
  // cut keeps the mark whole. Cutting first would leave the token's first 12 bytes, and Redact
  // could no longer match them.
  const std::string message = std::string(500, 'm') + token + std::string(100, 'n');
  const std::string text =
      CallError("ssm GetParametersByPath", "http://127.0.0.1/",
                Reply(400, R"({"__type":"ValidationException","message":")" + message + "\"}"), 1,
                secrets)
          .message();
  EXPECT_EQ(text.find(token.substr(0, 8)), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(500, 'm') + "[redacted]"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("...")) << text;
}

TEST(Redact, ShortSecretsAreLeftAloneAndTheMarkIsNotRescanned) {
  const std::string secrets[] = {"abc", "redacted"};
  // abc is under 8 bytes and stays. "redacted" is exactly 8 and is replaced; the mark containing
  // it is not rescanned, because the search runs over the text as it was before the pass.
  EXPECT_EQ(Redact("abc redacted", secrets), "abc [redacted]");
  const std::string token[] = {"TOKEN-123"};
  // Adjacent copies are both replaced; a prefix one byte short of the secret is not.
  EXPECT_EQ(Redact("TOKEN-123TOKEN-123 and TOKEN-12", token), "[redacted][redacted] and TOKEN-12");
}

}  // namespace
}  // namespace aws
