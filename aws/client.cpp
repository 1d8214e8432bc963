/*
 * Builds the Parameter Store client and turns each GetParametersByPath call into a signed HTTP
 * exchange. Create reads everything except credentials once, in a fixed order, and stops at the
 * first failure. At the first request, ensureCredentials resolves the credentials and keeps them
 * in credentials_ for later calls. Each call encodes the request as JSON, signs it for the
 * resolved region, sends it through SendWithRetries and passes a 200 body to DecodePage, whose
 * errors name only the field at fault. NewClient builds the process's client and can forward
 * throttling lines to a caller's warn function.
 */
#include "aws/client.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "aws/json.h"
#include "aws/service_error.h"
#include "base/format.h"

namespace aws {
namespace {

// Starts the messages of malformed answers and of credential failures, and is the call name handed
// to CallError.
constexpr std::string_view kCall = "ssm GetParametersByPath";

// HttpSettingsFrom uses this as its test for a file; any path that stat succeeds on, a directory
// included, counts as present.
bool fileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Gives text such as "ssm GetParametersByPath: malformed answer: Parameters is not a list"; the
// body itself is never passed in.
std::unexpected<base::Error> malformed(std::string_view what) {
  return base::Failure(base::Format("%s: malformed answer: %s", kCall, what));
}

// A field that is absent or null counts as absent; any other type is wrong.
bool optionalString(const nlohmann::json& object, const char* name,
                    std::optional<std::string>& out) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return true;
  // A wrong type leaves out untouched and returns false, so the caller can name the field in its
  // error.
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

base::Result<std::unique_ptr<SsmClient>> SsmClient::Create(ClientSeams seams) {
  // The seams are moved in first because the HTTP settings, the shared files and the region below
  // all read environment_.
  std::unique_ptr<SsmClient> client(new SsmClient());
  client->environment_ = std::move(seams.environment);
  client->hooks_ = std::move(seams.retry_hooks);
  client->http_ = std::move(seams.http);
  // When the seams supply an HttpClient, no CA bundle is opened and no libcurl client is made.
  if (!client->http_) {
    HttpSettings settings = HttpSettingsFrom(client->environment_, fileExists);
    if (auto error = OpenCaBundle(settings)) return base::Failure(std::move(error));
    client->http_ = NewCurlHttpClient(std::move(settings));
  }

  // The shared files load before the region and endpoint, because either may come from the
  // selected profile, as in profile dev's region and endpoint_url.
  auto shared = LoadSharedConfig(client->environment_);
  if (!shared) return base::Failure(std::move(shared.error()));
  client->shared_ = std::move(*shared);
  auto region = ResolveRegion(client->environment_, client->shared_);
  if (!region) return base::Failure(std::move(region.error()));
  client->region_ = std::move(*region);
  auto endpoint = ResolveEndpoint(client->environment_, client->shared_, "ssm", client->region_);
  if (!endpoint) return base::Failure(std::move(endpoint.error()));
  client->endpoint_ = std::move(*endpoint);
  const auto retry = ResolveRetryPolicy(client->environment_, client->shared_);
  // retry is const, so its error is copied rather than moved.
  if (!retry) return base::Failure(retry.error());
  client->retry_ = *retry;
  return client;
}

base::Error SsmClient::ensureCredentials() {
  // Only success is cached; after a failed lookup credentials_ stays empty and the next request
  // searches the chain again.
  if (credentials_) return {};
  // The context borrows these members, which live as long as the client does.
  const CredentialsContext context{environment_, shared_, region_, *http_, retry_, hooks_};
  auto credentials = ResolveCredentials(context);
  // Prefixed with the call, e.g. "ssm GetParametersByPath: no AWS credentials found: ...".
  if (!credentials) return base::Error(base::Format("%s: %v", kCall, credentials.error()));
  credentials_ = std::move(*credentials);
  return {};
}

base::Result<std::optional<config::ParametersPage>> SsmClient::GetParametersByPath(
    const config::GetParametersByPathRequest& request) {
  // Missing credentials end the call before any HTTP request is sent.
  if (auto error = ensureCredentials()) return base::Failure(std::move(error));
  const HttpRequest http_request{
      .method = "POST",
      .url = endpoint_,
      .headers = {"Content-Type: application/x-amz-json-1.1",
                  "X-Amz-Target: AmazonSSM.GetParametersByPath"},
      .body = EncodeRequest(request),
      .signing = credentials_->For(region_, "ssm"),
  };
  const SendResult sent = SendWithRetries(*http_, http_request, retry_, hooks_);
  if (!sent.outcome || sent.outcome->status != 200) {
    // The key and token go to CallError so that an answer echoing them is reported with
    // "[redacted]" in their place.
    const std::string secrets[] = {credentials_->secret_access_key, credentials_->session_token};
    return base::Failure(CallError(kCall, endpoint_, sent.outcome, sent.attempts, secrets));
  }
  // A 200 answer with an empty body gives no page rather than an error.
  return DecodePage(sent.outcome->body);
}

base::Result<std::unique_ptr<config::ParameterStoreClient>> NewClient(
    std::function<void(const std::string&)> warn) {
  RetryHooks hooks = RetryHooks::Real();
  if (warn) {
    // Only throttled retries reach warn, because ThrottlingNotice returns an empty line for every
    // other cause.
    hooks.notify = [warn = std::move(warn)](const RetryNotice& notice) {
      if (std::string line = ThrottlingNotice(notice); !line.empty()) warn(line);
    };
  }
  auto client = SsmClient::Create(
      ClientSeams{.environment = Environment::Process(), .retry_hooks = std::move(hooks)});
  if (!client) return base::Failure(std::move(client.error()));
  // Handed back through its base interface, so callers see only GetParametersByPath.
  return std::unique_ptr<config::ParameterStoreClient>(std::move(*client));
}

std::string ThrottlingNotice(const RetryNotice& notice) {
  if (!notice.throttled) return {};
  // Any service other than ssm or sts, an empty name included, is named the credentials endpoint.
  const char* who = notice.service == "ssm"   ? "the parameter store"
                    : notice.service == "sts" ? "STS"
                                              : "the credentials endpoint";
  // The wait in milliseconds is rounded to the nearest tenth of a second: 1260 gives (1260+50)/100
  // = 13, printed 1.3; 19980 gives 200, printed 20.0.
  const long long tenths = (notice.wait.count() + 50) / 100;
  return base::Format("%s throttled the call (attempt %d of %d); next attempt in %d.%d s", who,
                      notice.attempt, notice.max_attempts, tenths / 10, tenths % 10);
}

std::string EncodeRequest(const config::GetParametersByPathRequest& request) {
  // A nlohmann object keeps its keys sorted, so NextToken is written before Path.
  nlohmann::json body = {{"Path", request.Path}, {"WithDecryption", request.WithDecryption}};
  if (request.NextToken) body["NextToken"] = *request.NextToken;
  // Replacing invalid UTF-8 instead of throwing: a path is the user's text.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<std::optional<config::ParametersPage>> DecodePage(std::string_view body) {
  // An empty body means no page, while "{}" is an empty page.
  if (body.empty()) return std::nullopt;
  const auto parsed = ParseJsonAnswer(body);
  // The parser's message names only the problem, such as nesting that is too deep, and never the
  // text.
  if (!parsed) return malformed(parsed.error().message());
  const nlohmann::json& document = *parsed;
  if (!document.is_object()) return malformed("not a JSON object");
  config::ParametersPage page;
  if (!optionalString(document, "NextToken", page.NextToken)) {
    return malformed("NextToken is not text");
  }
  const auto parameters = document.find("Parameters");
  // Without a Parameters list, the page holds only its token.
  if (parameters == document.end() || parameters->is_null()) return page;
  if (!parameters->is_array()) return malformed("Parameters is not a list");
  for (const auto& record : *parameters) {
    if (record.is_null()) {
      // A null record keeps its place as an empty entry.
      page.Parameters.emplace_back(std::nullopt);
      continue;
    }
    // One bad record fails the whole page.
    if (!record.is_object()) return malformed("a parameter is not an object");
    config::Parameter parameter;
    if (!optionalString(record, "Name", parameter.Name)) return malformed("a Name is not text");
    if (!optionalString(record, "Value", parameter.Value)) return malformed("a Value is not text");
    page.Parameters.emplace_back(std::move(parameter));
  }
  return page;
}

}  // namespace aws
