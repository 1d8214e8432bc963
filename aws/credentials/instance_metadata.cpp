// The EC2 instance metadata service (IMDSv2): a session token, the
// instance's role, then that role's credentials.
#include <climits>

#include "aws/credentials/lookup.h"
#include "aws/service_error.h"
#include "base/format.h"
#include "base/strings.h"

namespace aws::sources {
namespace {

using std::chrono::milliseconds;

constexpr const char* kInstanceHost = "http://169.254.169.254";
constexpr const char* kInstanceHostIpv6 = "http://[fd00:ec2::254]";
constexpr const char* kInstanceCredentialsPath = "/latest/meta-data/iam/security-credentials/";
// The service is on the instance's own link: it answers at once or not at
// all, and the SDKs try it once by default. Ten attempts, each waiting at
// most a second after the time-out, keep an absent service from holding
// the start for long.
constexpr int kMaxMetadataAttempts = 10;

base::Result<int> positiveNumber(const std::string& text, std::string_view origin) {
  if (auto value = base::ParseWholeNumber(text, 1, INT_MAX)) return *value;
  return base::Failure(
      base::Format("invalid %s %q: want a whole number of at least 1", origin, text));
}

// The service's address without a trailing "/": the environment's or the
// profile's endpoint, else the one of the endpoint mode.
std::string serviceBase(const CredentialsContext& context) {
  const Environment& env = context.environment;
  std::string base =
      env.Get("AWS_EC2_METADATA_SERVICE_ENDPOINT")
          .value_or(context.shared.Get("ec2_metadata_service_endpoint").value_or(""));
  if (base.empty()) {
    const std::string mode =
        env.Get("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")
            .value_or(context.shared.Get("ec2_metadata_service_endpoint_mode").value_or(""));
    base = mode == "IPv6" || mode == "ipv6" ? kInstanceHostIpv6 : kInstanceHost;
  }
  while (base.ends_with("/")) base.pop_back();
  return base;
}

// How the service is called: where, with what time limit, how often.
struct ServiceCall {
  std::string base;
  RetryPolicy policy{.max_attempts = 1,
                     .base_delay = milliseconds(100),
                     .max_backoff = milliseconds(1000)};
  milliseconds timeout{1000};
};

base::Result<ServiceCall> serviceCall(const CredentialsContext& context) {
  const Environment& env = context.environment;
  ServiceCall call{.base = serviceBase(context)};
  if (auto text = env.Get("AWS_METADATA_SERVICE_TIMEOUT")) {
    const auto seconds = positiveNumber(*text, "AWS_METADATA_SERVICE_TIMEOUT");
    if (!seconds) return base::Failure(seconds.error());
    call.timeout = milliseconds(1000LL * *seconds);
  }
  if (auto text = env.Get("AWS_METADATA_SERVICE_NUM_ATTEMPTS")) {
    const auto attempts =
        ParseAttempts(*text, "AWS_METADATA_SERVICE_NUM_ATTEMPTS", kMaxMetadataAttempts);
    if (!attempts) return base::Failure(attempts.error());
    call.policy.max_attempts = *attempts;
  }
  return call;
}

}  // namespace

Lookup InstanceMetadata(const CredentialsContext& context) {
  if (context.environment.IsTrue("AWS_EC2_METADATA_DISABLED")) {
    return Absent("instance metadata service disabled by AWS_EC2_METADATA_DISABLED");
  }
  const base::Result<ServiceCall> call = serviceCall(context);
  if (!call) return Failed(call.error());
  const std::string& base = call->base;
  auto send = [&](std::string method, const std::string& path, std::string header) {
    HttpRequest request{.method = std::move(method),
                        .url = base + path,
                        .headers = {std::move(header)},
                        .direct = true};
    request.connect_timeout = call->timeout;
    request.total_timeout = call->timeout;
    return SendWithRetries(context.http, request, call->policy, context.hooks);
  };

  const SendResult token =
      send("PUT", "/latest/api/token", "X-aws-ec2-metadata-token-ttl-seconds: 21600");
  if (!token.outcome || token.outcome->status != 200) {
    const std::vector<std::string> none;
    return Absent(base::Format("no instance metadata service (%v)",
                               CallError("token request", base + "/latest/api/token", token.outcome,
                                         token.attempts, none)));
  }
  const std::string& session = token.outcome->body;
  if (HoldsControl(session)) {
    return Failed(ControlError("the session token of the instance metadata service"));
  }
  const std::vector<std::string> secrets{session};
  const std::string header = "X-aws-ec2-metadata-token: " + session;
  const SendResult roles = send("GET", kInstanceCredentialsPath, header);
  if (roles.outcome && roles.outcome->status == 404) {
    return Absent("the instance metadata service has no IAM role for this instance");
  }
  if (!roles.outcome || roles.outcome->status != 200) {
    return Failed(CallError("instance metadata", base + kInstanceCredentialsPath, roles.outcome,
                            roles.attempts, secrets));
  }
  const std::string role(Trim(roles.outcome->body.substr(0, roles.outcome->body.find('\n'))));
  if (role.empty()) {
    return Absent("the instance metadata service has no IAM role for this instance");
  }
  // The role's name comes from the network: messages get it on one line.
  const std::string role_text = OneLine(role);
  const SendResult credentials = send("GET", kInstanceCredentialsPath + role, header);
  if (!credentials.outcome || credentials.outcome->status != 200) {
    return Failed(CallError("instance metadata", base + kInstanceCredentialsPath + role_text,
                            credentials.outcome, credentials.attempts, secrets));
  }
  return From(
      ParseCredentialsJson(credentials.outcome->body, JsonShape::kMetadata,
                           base::Format("the instance metadata service (role %s)", role_text)));
}

}  // namespace aws::sources
