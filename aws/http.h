// HTTP requests of the AWS client, sent through libcurl: TLS verification
// on, connect and total time-outs, the proxy and CA-bundle settings of the
// environment, and AWS SigV4 signing done by libcurl itself.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/environment.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace aws {

/// SigV4 signing of a request for one service in one region.
struct Signing {
  std::string region;
  std::string service;  // the signing name: "ssm", "sts"
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // sent as X-Amz-Security-Token when not empty
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url{};
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};
  std::optional<Signing> signing{};
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds total_timeout{10000};
  /// Never through a proxy: the instance and container metadata endpoints
  /// are on this host or its link.
  bool direct = false;
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

/// Why an attempt got no response.
struct HttpFailure {
  base::Error error;
  bool transient = false;  // another attempt may succeed
};

/// What one attempt gave: a response of any status, or why none came.
using HttpOutcome = std::expected<HttpResponse, HttpFailure>;

/// Sends requests one at a time. Not thread-safe.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpOutcome Send(const HttpRequest& request) = 0;
};

/// What the environment says about proxies and certificates.
struct HttpSettings {
  std::string https_proxy{};  // for https:// URLs
  std::string http_proxy{};   // for http:// URLs
  std::string no_proxy{};     // hosts reached directly, libcurl's syntax
  std::string ca_bundle{};    // empty: libcurl's own default
  /// The bundle held open by OpenCaBundle, which ca_bundle then names.
  base::UniqueFd ca_bundle_file{};
};

/// HTTPS_PROXY, HTTP_PROXY and NO_PROXY (or their lower-case forms), and
/// AWS_CA_BUNDLE. Without AWS_CA_BUNDLE, and when libcurl's default bundle
/// (Debian's) is missing, the first bundle of the other common
/// distributions that exists, by the exists function.
HttpSettings HttpSettingsFrom(const Environment& environment,
                              const std::function<bool(const std::string&)>& exists);

/// Opens the CA bundle the settings name, which must be a regular file,
/// and points ca_bundle at the open descriptor (/proc/self/fd/N): the open
/// cannot hang on a FIFO, and what libcurl reads is the file checked here.
/// A bundle that does not exist is left for libcurl to report.
base::Error OpenCaBundle(HttpSettings& settings);

/// The libcurl client. Pins the name services of the static executable
/// before its first request.
std::unique_ptr<HttpClient> NewCurlHttpClient(HttpSettings settings);

}  // namespace aws
