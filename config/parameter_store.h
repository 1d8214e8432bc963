// The parameter-store source of option values: the client interface for
// the service's GetParametersByPath, and the reading of every parameter
// under a comma-separated list of path prefixes into option values.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

/// The request fields we send; Recursive, MaxResults and ParameterFilters
/// are left unset.
struct GetParametersByPathRequest {
  std::string Path;
  bool WithDecryption = true;
  std::optional<std::string> NextToken;

  bool operator==(const GetParametersByPathRequest&) const = default;
};

/// A parameter record; an absent field counts as empty text.
struct Parameter {
  std::optional<std::string> Name;
  std::optional<std::string> Value;
};

/// One page of the response; an absent record is skipped, an absent token
/// counts as empty.
struct ParametersPage {
  std::vector<std::optional<Parameter>> Parameters;
  std::optional<std::string> NextToken;
};

/// A client of the service. A call either fails with the client's own
/// error, or gives a page, or gives no response at all (an empty optional).
class ParameterStoreClient {
 public:
  virtual ~ParameterStoreClient() = default;
  virtual base::Result<std::optional<ParametersPage>> GetParametersByPath(
      const GetParametersByPathRequest& request) = 0;
};

/// The most pages read under one path. The service lists at most ten
/// parameters a page and an account holds at most 100,000, so only an
/// endpoint that pages forever reaches it.
inline constexpr int kMaxParameterPages = 10000;

/// The most parameter records one run reads, over all its prefixes: no
/// account holds more in one region, so only an endpoint that makes them
/// up reaches it.
inline constexpr std::size_t kMaxParametersRead = 100000;

/// The most bytes of names, values and page tokens one run reads, over all
/// its prefixes. A parameter's value holds at most 8 KiB and its name at
/// most 2 KiB, so this is room for over 6,000 of the largest parameters,
/// hundreds of times what the options can use.
inline constexpr std::size_t kMaxBytesRead = std::size_t{64} * 1024 * 1024;

/// The option values the store holds.
struct StoredValues {
  std::map<std::string, std::string> table;
  std::map<std::string, std::string> names;  // the parameter each value of table came from
};

/// Option values under every prefix of the comma-separated list, the first
/// prefix and the first record of a key winning; the first failure ends the
/// reading, and what was read before it is dropped. An empty list makes no
/// request and needs no client; otherwise client must not be null. A path
/// still paging after kMaxParameterPages pages fails with
/// "GetParametersByPath <path>: more than 10000 pages". A page token that
/// repeats the one just sent ends the path, as the service's own paginators
/// end it; one that repeats an earlier token of the path would go round for
/// ever and fails. Reading more than kMaxParametersRead records or
/// kMaxBytesRead bytes in all fails too.
base::Result<StoredValues> readParameterStore(ParameterStoreClient* client,
                                              std::string_view prefixes);

}  // namespace config
