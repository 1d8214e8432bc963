// Retries of AWS calls as the SDKs' standard mode makes them: which
// outcomes deserve another attempt (throttling, 5xx, transient network
// failures), the jittered exponential wait before it, and the loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "aws/aws_config.h"
#include "aws/environment.h"
#include "aws/http.h"
#include "base/error.h"

namespace aws {

struct RetryPolicy {
  int max_attempts = 3;  // the first attempt included
  std::chrono::milliseconds base_delay{1000};
  std::chrono::milliseconds max_backoff{20000};
};

/// A number of attempts read from text: a whole number from 1 to limit;
/// anything else is an error naming origin and the range.
base::Result<int> ParseAttempts(const std::string& text, std::string_view origin, int limit);

/// The policy for service calls: AWS_MAX_ATTEMPTS, else the profile's
/// max_attempts, else 3. A value that is not a whole number from 1 to
/// 10000 is an error.
base::Result<RetryPolicy> ResolveRetryPolicy(const Environment& environment,
                                             const SharedConfig& shared);

/// Whether an attempt's outcome is worth another: a transient transport
/// failure, a 5xx or 429 answer, or a throttling or transient error code.
bool ShouldRetry(const HttpOutcome& outcome);

/// Whether the service turned the call away for its rate: a 429 answer or
/// a throttling error code.
bool IsThrottled(const HttpOutcome& outcome);

/// The wait before retry number `retry` (1 for the second attempt):
/// random * min(max_backoff, base_delay * 2^(retry-1)), random in [0, 1).
std::chrono::milliseconds Backoff(const RetryPolicy& policy, int retry, double random);

/// An attempt that failed and is about to be made again.
struct RetryNotice {
  std::string service;  // the signing name ("ssm", "sts"); empty when unsigned
  int attempt = 0;      // the one that failed, from 1
  int max_attempts = 0;
  std::chrono::milliseconds wait{0};  // before the next
  bool throttled = false;
};

/// Time and chance, replaceable in tests, and who hears of retries.
struct RetryHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<double()> random;  // uniform in [0, 1)
  /// Called before each wait; may be empty. Libraries do not log: the
  /// program decides what a retry is worth telling.
  std::function<void(const RetryNotice&)> notify = {};

  /// The real clock and a random source seeded from the system.
  static RetryHooks Real();
};

struct SendResult {
  HttpOutcome outcome;  // of the last attempt
  int attempts = 0;
};

/// Sends the request until an attempt needs no retry or the policy's
/// attempts are used up.
SendResult SendWithRetries(HttpClient& http, const HttpRequest& request, const RetryPolicy& policy,
                           const RetryHooks& hooks);

}  // namespace aws
