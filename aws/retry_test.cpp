/*
 * Tests the retry rules through the public functions. It covers which outcomes ShouldRetry
 * accepts, exact Backoff values at fixed random inputs, the bounds under the real random source,
 * and where ResolveRetryPolicy takes its count. It also runs whole send loops against a FakeHttp
 * that answers from a script. Loop tests replace sleep and random with lambdas that record waits
 * and return a constant, so nothing sleeps and every wait is known.
 */
#include "aws/retry.h"

#include <gtest/gtest.h>

#include "aws/testing.h"

namespace aws {
namespace {

using std::chrono::milliseconds;
using testing::ErrorText;
using testing::FakeHttp;
using testing::NoResponse;
using testing::Reply;

TEST(ShouldRetry, ThrottlingServerErrorsAndTransientFailures) {
  // The header case passes only because the code is cut at its colon. The two transport failures
  // differ only in their transient flag.
  struct {
    const char* name;
    HttpOutcome outcome;
    bool want;
  } cases[] = {
      {"success", Reply(200, "{}"), false},
      {"server error", Reply(500, ""), true},
      {"unavailable", Reply(503, "<html/>"), true},
      {"too many requests", Reply(429, ""), true},
      {"throttling code on a 400", Reply(400, R"({"__type":"ThrottlingException"})"), true},
      {"throttling by header", Reply(400, "", {{"x-amzn-errortype", "Throttling:x"}}), true},
      {"STS throttling in XML", Reply(400, "<Error><Code>Throttling</Code></Error>"), true},
      {"transient code", Reply(400, R"({"__type":"RequestTimeoutException"})"), true},
      {"access denied", Reply(400, R"({"__type":"AccessDeniedException"})"), false},
      {"bad signature", Reply(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>"), false},
      {"not found", Reply(404, ""), false},
      {"connection refused", NoResponse("refused", true), true},
      {"certificate rejected", NoResponse("SSL certificate problem", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShouldRetry(c.outcome), c.want);
  }
}

TEST(Backoff, ExponentialWithJitterAndACap) {
  const RetryPolicy policy;  // 1 s base, 20 s cap
  // With the 1 s base and 20 s cap, retry 3 has a 4 s ceiling, so 0.5 gives 2000 ms. Retries 6 and
  // 60 both sit at the cap, giving 19980 ms at 0.999.
  struct {
    int retry;
    double random;
    milliseconds want;
  } cases[] = {
      {1, 0.0, milliseconds(0)},        {1, 0.5, milliseconds(500)},
      {1, 0.999, milliseconds(999)},    {2, 0.5, milliseconds(1000)},
      {3, 0.5, milliseconds(2000)},     {5, 0.999, milliseconds(15984)},
      {6, 0.999, milliseconds(19980)},  {60, 0.999, milliseconds(19980)},
      {1000, 1.0, milliseconds(20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry);
    EXPECT_EQ(Backoff(policy, c.retry, c.random), c.want);
  }
}

TEST(Backoff, RealRandomStaysWithinBounds) {
  const RetryHooks hooks = RetryHooks::Real();
  const RetryPolicy policy;
  for (int retry = 1; retry <= 8; ++retry) {
    // The ceiling is recomputed independently as 1000 ms shifted by retry-1, capped at 20 s, which
    // applies from retry 6. Waits must stay below it because the real source draws from [0, 1).
    const milliseconds ceiling = std::min(milliseconds(1000LL << (retry - 1)), milliseconds(20000));
    for (int i = 0; i < 50; ++i) {
      const milliseconds wait = Backoff(policy, retry, hooks.random());
      EXPECT_GE(wait.count(), 0);
      EXPECT_LT(wait, ceiling);
    }
  }
}

TEST(ResolveRetryPolicy, VariableThenProfile) {
  // want 0 marks an error, whose text must match exactly. The expected texts show the value
  // quoted, and show that a fresh SharedConfig names its profile default.
  struct {
    std::map<std::string, std::string, std::less<>> environment;
    std::string max_attempts;  // in the profile
    int want;  // 0 for an error
    std::string error;
  } cases[] = {
      {{}, "", 3, ""},
      {{{"AWS_MAX_ATTEMPTS", "5"}}, "2", 5, ""},
      {{}, "2", 2, ""},
      {{{"AWS_MAX_ATTEMPTS", "1"}}, "", 1, ""},
      {{{"AWS_MAX_ATTEMPTS", "10000"}}, "", 10000, ""},
      {{{"AWS_MAX_ATTEMPTS", "10001"}},
       "",
       0,
       "invalid AWS_MAX_ATTEMPTS \"10001\": want a whole number from 1 to 10000"},
      {{{"AWS_MAX_ATTEMPTS", "0"}},
       "",
       0,
       "invalid AWS_MAX_ATTEMPTS \"0\": want a whole number from 1 to 10000"},
      {{{"AWS_MAX_ATTEMPTS", "3x"}},
       "",
       0,
       "invalid AWS_MAX_ATTEMPTS \"3x\": want a whole number from 1 to 10000"},
      {{},
       "many",
       0,
       "invalid max_attempts of profile \"default\" \"many\": want a whole number from 1 to 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_attempts);
    SharedConfig shared;
    // An empty value leaves the key out, which must give the default of 3.
    if (!c.max_attempts.empty()) shared.profiles["default"]["max_attempts"] = c.max_attempts;
    const auto policy = ResolveRetryPolicy(Environment(c.environment), shared);
    EXPECT_EQ(policy ? policy->max_attempts : 0, c.want);
    EXPECT_EQ(ErrorText(policy), c.error);
  }
}

TEST(SendWithRetries, RetriesWhatDeservesItUpToTheLimit) {
  // With random fixed at 0.5, the waits are 500 ms then 1000 ms. The give-up case's fourth reply
  // is never sent, which the request count shows.
  struct {
    const char* name;
    std::vector<HttpOutcome> script;
    int max_attempts;
    int attempts;
    long final_status;
    std::vector<milliseconds> sleeps;  // with random() always 0.5
  } cases[] = {
      {"success at once", {Reply(200, "{}")}, 3, 1, 200, {}},
      {"two failures, then success",
       {Reply(503, ""), NoResponse("reset", true), Reply(200, "{}")},
       3,
       3,
       200,
       {milliseconds(500), milliseconds(1000)}},
      {"gives up after the last attempt",
       {Reply(500, ""), Reply(500, ""), Reply(500, ""), Reply(200, "{}")},
       3,
       3,
       500,
       {milliseconds(500), milliseconds(1000)}},
      {"a refusal is final", {Reply(400, R"({"__type":"AccessDeniedException"})")}, 3, 1, 400, {}},
      {"one attempt only", {Reply(503, ""), Reply(200, "{}")}, 1, 1, 503, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp http;
    http.script.assign(c.script.begin(), c.script.end());
    std::vector<milliseconds> sleeps;
    // Positional initialisation sets sleep and random and leaves notify empty.
    const RetryHooks hooks{[&](milliseconds wait) { sleeps.push_back(wait); }, [] { return 0.5; }};
    const SendResult result =
        SendWithRetries(http, HttpRequest{.url = "http://h/"}, RetryPolicy{c.max_attempts}, hooks);
    EXPECT_EQ(result.attempts, c.attempts);
    EXPECT_EQ(http.requests.size(), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(result.outcome->status, c.final_status);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

TEST(SendWithRetries, TellsOfEachRetryAndKeepsTheCapOverManyAttempts) {
  // One 503 and then 39 throttling answers. Only the first notice is not throttled, since a 503
  // carries no throttling code.
  const int attempts = 40;
  FakeHttp http;
  http.script.push_back(Reply(503, ""));
  for (int i = 1; i < attempts; ++i) {
    http.script.push_back(Reply(400, R"({"__type":"ThrottlingException"})"));
  }
  std::vector<milliseconds> sleeps;
  std::vector<RetryNotice> notices;
  const RetryHooks hooks{[&](milliseconds wait) { sleeps.push_back(wait); }, [] { return 0.999; },
                         [&](const RetryNotice& notice) { notices.push_back(notice); }};
  HttpRequest request{.url = "http://h/"};
  // Signing is set so that notices carry the service name "ssm".
  request.signing = Signing{"r", "ssm", "AKID", "secret", ""};
  const SendResult result = SendWithRetries(http, request, RetryPolicy{attempts}, hooks);

  EXPECT_EQ(result.attempts, attempts);
  EXPECT_EQ(result.outcome->status, 400);
  ASSERT_EQ(notices.size(), static_cast<std::size_t>(attempts - 1));
  ASSERT_EQ(sleeps.size(), notices.size());
  for (std::size_t i = 0; i < notices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notices[i].service, "ssm");
    EXPECT_EQ(notices[i].attempt, static_cast<int>(i) + 1);
    EXPECT_EQ(notices[i].max_attempts, attempts);
    EXPECT_EQ(notices[i].throttled, i > 0);  // the first was a 503
    EXPECT_EQ(notices[i].wait, sleeps[i]);
  }
  // 1, 2, 4, 8 and 16 s ceilings, then the 20 s cap to the end.
  EXPECT_EQ(sleeps[0], milliseconds(999));
  // At 0.999 the fifth wait is 0.999 of the 16 s ceiling. From the sixth onward the ceiling stays
  // at the 20 s cap.
  EXPECT_EQ(sleeps[4], milliseconds(15984));
  for (std::size_t i = 5; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], milliseconds(19980));
}

}  // namespace
}  // namespace aws
