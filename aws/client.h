// The AWS Systems Manager Parameter Store client of the option parser:
// GetParametersByPath over HTTPS, signed with SigV4, with the region,
// endpoint, credentials and retries that the AWS SDKs' defaults give.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aws/aws_config.h"
#include "aws/credentials.h"
#include "aws/environment.h"
#include "aws/http.h"
#include "aws/retry.h"
#include "base/error.h"
#include "base/wipe_freed.h"
#include "config/parameter_store.h"

namespace aws {

/// What the client reads and talks to; tests replace parts.
struct ClientSeams {
  Environment environment{};
  /// Null: libcurl, with the environment's proxy and CA settings.
  std::shared_ptr<HttpClient> http{};
  RetryHooks retry_hooks = RetryHooks::Real();
};

/// Everything the client frees, up to and including itself, is zeroed: its
/// credentials, the answers it read and the buffers of libcurl.
class SsmClient : public config::ParameterStoreClient {
 public:
  /// Reads the shared files, the region, the endpoint and the retry
  /// settings; fails when any is missing or wrong. Credentials are looked
  /// up at the first request, so that creating a client needs none.
  static base::Result<std::unique_ptr<SsmClient>> Create(ClientSeams seams);

  /// One page. A failed call gives an error naming the call, the endpoint,
  /// the HTTP status and the service's code and message; a 200 answer with
  /// an empty body gives no page.
  base::Result<std::optional<config::ParametersPage>> GetParametersByPath(
      const config::GetParametersByPathRequest& request) override;

  const std::string& region() const { return region_; }
  const std::string& endpoint() const { return endpoint_; }

 private:
  SsmClient() = default;
  base::Error ensureCredentials();

  // First, so that it outlives every other member.
  base::WipeFreedMemory wipe_freed_;
  Environment environment_;
  SharedConfig shared_;
  std::string region_;
  std::string endpoint_;
  RetryPolicy retry_;
  RetryHooks hooks_;
  std::shared_ptr<HttpClient> http_;
  std::optional<Credentials> credentials_;
};

/// The client of this process: its environment and libcurl. `warn`, when
/// set, is given ThrottlingNotice's line for each throttled call that is
/// about to be made again.
base::Result<std::unique_ptr<config::ParameterStoreClient>> NewClient(
    std::function<void(const std::string&)> warn = {});

/// A line telling that a service throttled a call and when the next
/// attempt comes; empty for a retry of any other cause.
std::string ThrottlingNotice(const RetryNotice& notice);

/// The request's JSON body: Path, WithDecryption and, when paging,
/// NextToken.
std::string EncodeRequest(const config::GetParametersByPathRequest& request);

/// A 200 answer's page; an empty body gives none. A body that is not the
/// expected JSON is an error that never quotes it, since it holds
/// decrypted values.
base::Result<std::optional<config::ParametersPage>> DecodePage(std::string_view body);

}  // namespace aws
