// The container credentials endpoint of ECS and EKS: a URL from the
// environment, with an authorization token from the environment or a file.
#include <algorithm>
#include <cctype>

#include "aws/credentials/lookup.h"
#include "aws/files.h"
#include "aws/service_error.h"
#include "aws/url.h"
#include "base/format.h"

namespace aws::sources {
namespace {

using std::chrono::milliseconds;

constexpr const char* kContainerHost = "http://169.254.170.2";
constexpr const char* kContainerAddress = "169.254.170.2";

// Plain HTTP to the container endpoint would hand the credentials to
// whoever is on the path, so it is allowed only to this host and to the
// endpoints that ECS and EKS serve on the link.
bool httpHostAllowed(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "169.254.170.2" ||
      host == "169.254.170.23" || host == "[fd00:ec2::23]") {
    return true;
  }
  return host.starts_with("127.") &&
         std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(c) || c == '.'; });
}

// The relative URI is a path on the ECS endpoint; anything else ("@host/")
// could send the token elsewhere.
base::Result<std::string> relativeUrl(const std::string& relative) {
  auto fail = [&](std::string_view why) {
    return base::Failure(
        base::Format("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI %q: %s", relative, why));
  };
  if (!relative.starts_with("/")) return fail("it must begin with \"/\"");
  std::string url = kContainerHost + relative;
  if (PartsOf(url).host != kContainerAddress) {
    return fail(base::Format("it must be a path on %s", kContainerHost));
  }
  return url;
}

// The endpoint's URL; absent when the environment names none.
base::Result<std::optional<std::string>> endpointUrl(const Environment& env) {
  if (auto relative = env.Get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    auto url = relativeUrl(*relative);
    if (!url) return base::Failure(std::move(url.error()));
    return std::move(*url);
  }
  auto full = env.Get("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (!full) return std::nullopt;
  const UrlParts parts = PartsOf(*full);
  if (parts.scheme != "https" && !(parts.scheme == "http" && httpHostAllowed(parts.host))) {
    return base::Failure(base::Format(
        "AWS_CONTAINER_CREDENTIALS_FULL_URI %q: plain http is allowed only to a loopback "
        "address or the ECS and EKS credential endpoints",
        *full));
  }
  return full;
}

}  // namespace

Lookup ContainerEndpoint(const CredentialsContext& context) {
  const Environment& env = context.environment;
  auto endpoint = endpointUrl(env);
  if (!endpoint) return Failed(std::move(endpoint.error()));
  if (!*endpoint) {
    return Absent("no container endpoint (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI)");
  }
  const std::string& url = **endpoint;
  HttpRequest request{.method = "GET", .url = url, .direct = true};
  request.connect_timeout = milliseconds(2000);
  request.total_timeout = milliseconds(5000);
  std::string token;
  std::string token_setting = "AWS_CONTAINER_AUTHORIZATION_TOKEN";
  if (auto token_file = env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    const std::string path = env.ExpandHome(*token_file).value_or(*token_file);
    const auto text = ReadWholeFile(path);
    if (!text) {
      return Failed(base::Error(base::Format("container credentials: %v", text.error())));
    }
    token = Trim(*text);
    token_setting = base::Format("the token in %s (AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE)", path);
  } else {
    token = env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN").value_or("");
  }
  if (HoldsControl(token)) {
    return Failed(
        base::Error(base::Format("container credentials: %v", ControlError(token_setting))));
  }
  if (!token.empty()) request.headers.push_back("Authorization: " + token);
  const RetryPolicy policy{.max_attempts = 3,
                           .base_delay = milliseconds(100),
                           .max_backoff = milliseconds(1000)};
  const SendResult sent = SendWithRetries(context.http, request, policy, context.hooks);
  if (!sent.outcome || sent.outcome->status != 200) {
    const std::vector<std::string> secrets{token};
    return Failed(CallError("container credentials", url, sent.outcome, sent.attempts, secrets));
  }
  return From(ParseCredentialsJson(sent.outcome->body, JsonShape::kMetadata,
                                   base::Format("the container endpoint %s", url)));
}

}  // namespace aws::sources
