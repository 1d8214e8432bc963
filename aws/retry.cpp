/*
 * Decides whether a failed AWS call is sent again, how long to wait, and runs the send loop.
 * ResolveRetryPolicy fixes the attempt count. SendWithRetries then sends, asks ShouldRetry about
 * each outcome, and takes a jittered wait from Backoff using the hooks' random source. It reports
 * that wait through notify and sleeps through the hooks. Error codes come from ParseServiceError
 * and are matched against two fixed lists.
 */
#include "aws/retry.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "aws/service_error.h"
#include "base/format.h"
#include "base/strings.h"

namespace aws {
namespace {

// Far beyond any sensible setting (at the 20 s cap, about a day of
// waiting), yet a fleet that staggers badly may need hundreds.
constexpr int kMaxAttemptsLimit = 10000;

// The codes the SDKs treat as throttling.
constexpr std::string_view kThrottlingCodes[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
};

// The codes the SDKs treat as transient.
constexpr std::string_view kTransientCodes[] = {
    "RequestTimeout",  "RequestTimeoutException", "InternalError",
    "InternalFailure", "ServiceUnavailable",      "IDPCommunicationError",
};

// Linear search. An empty code, which is what a response naming no error gives, matches nothing.
template <std::size_t N>
bool listed(const std::string_view (&codes)[N], std::string_view code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

}  // namespace

base::Result<int> ParseAttempts(const std::string& text, std::string_view origin, int limit) {
  if (auto value = base::ParseWholeNumber(text, 1, limit)) return *value;
  return base::Failure(
      base::Format("invalid %s %q: want a whole number from 1 to %d", origin, text, limit));
}

base::Result<RetryPolicy> ResolveRetryPolicy(const Environment& environment,
                                             const SharedConfig& shared) {
  RetryPolicy policy;
  // Starts at the default of 3, kept when neither source gives a value. An empty profile value
  // counts as absent, but a variable that is set is always parsed.
  base::Result<int> attempts = policy.max_attempts;
  if (auto text = environment.Get("AWS_MAX_ATTEMPTS")) {
    attempts = ParseAttempts(*text, "AWS_MAX_ATTEMPTS", kMaxAttemptsLimit);
  } else if (auto configured = shared.Get("max_attempts"); configured && !configured->empty()) {
    attempts =
        ParseAttempts(*configured, base::Format("max_attempts of profile %q", shared.profile),
                      kMaxAttemptsLimit);
  }
  if (!attempts) return base::Failure(std::move(attempts.error()));
  policy.max_attempts = *attempts;
  return policy;
}

bool ShouldRetry(const HttpOutcome& outcome) {
  // Transport failures carry their own flag: a refused connection is retried, a rejected
  // certificate is not.
  if (!outcome) return outcome.error().transient;
  const long status = outcome->status;
  if (status >= 200 && status < 300) return false;
  // Any 5xx is retried whatever its body. Other non-2xx answers are retried only when their error
  // code is listed, e.g. a 400 with __type ThrottlingException.
  if (status >= 500 || status == 429) return true;
  const std::string code = ParseServiceError(*outcome).code;
  return listed(kThrottlingCodes, code) || listed(kTransientCodes, code);
}

bool IsThrottled(const HttpOutcome& outcome) {
  // Unlike ShouldRetry, a 5xx counts only if it carries a throttling code, and a transport failure
  // never does.
  if (!outcome) return false;
  const long status = outcome->status;
  if (status >= 200 && status < 300) return false;
  return status == 429 || listed(kThrottlingCodes, ParseServiceError(*outcome).code);
}

std::chrono::milliseconds Backoff(const RetryPolicy& policy, int retry, double random) {
  // Doubling stops once past the cap, so that the shift cannot overflow.
  std::chrono::milliseconds ceiling = policy.base_delay;
  // With a 1 s base and a 20 s cap, retry 5 doubles four times to 16 s. Retry 6 reaches 32 s after
  // five doublings and stops there, so a retry of 1000 loops no further.
  for (int i = 1; i < retry && ceiling < policy.max_backoff; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, policy.max_backoff);
  // Exactly 1.0 gives the whole ceiling (20000 ms at the cap). The product is truncated: 0.999 of
  // 16000 ms is 15984 ms.
  random = std::clamp(random, 0.0, 1.0);
  return std::chrono::milliseconds(
      static_cast<long long>(random * static_cast<double>(ceiling.count())));
}

RetryHooks RetryHooks::Real() {
  // The engine and mutex sit behind shared pointers captured by the lambda, so every copy of these
  // hooks draws from one engine. The lock serialises the draws, because the engine is not safe for
  // concurrent use.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto lock = std::make_shared<std::mutex>();
  return RetryHooks{
      .sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
      .random =
          [engine, lock] {
            std::lock_guard<std::mutex> guard(*lock);
            return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
          },
  };
}

SendResult SendWithRetries(HttpClient& http, const HttpRequest& request, const RetryPolicy& policy,
                           const RetryHooks& hooks) {
  SendResult result;
  while (true) {
    result.outcome = http.Send(request);
    ++result.attempts;
    // The limit is checked before ShouldRetry, so with max_attempts 1 a 503 is returned at once.
    // The outcome returned is always the last one sent.
    if (result.attempts >= policy.max_attempts || !ShouldRetry(result.outcome)) return result;
    // The retry number is the count of attempts made so far, so the first wait has the base delay
    // as its ceiling. sleep and random are called unchecked; only notify may be empty.
    const std::chrono::milliseconds wait = Backoff(policy, result.attempts, hooks.random());
    if (hooks.notify) {
      hooks.notify(RetryNotice{
          .service = request.signing ? request.signing->service : std::string(),
          .attempt = result.attempts,
          .max_attempts = policy.max_attempts,
          .wait = wait,
          .throttled = IsThrottled(result.outcome),
      });
    }
    hooks.sleep(wait);
  }
}

}  // namespace aws
