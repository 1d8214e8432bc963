// Helpers of the aws unit tests only: an HTTP client that records the
// requests it is given and answers from a script, and the error text of a
// result for tables that expect either.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "aws/http.h"
#include "base/error.h"

namespace aws::testing {

inline HttpOutcome Reply(long status, std::string body,
                         std::map<std::string, std::string> headers = {}) {
  return HttpResponse{status, std::move(headers), std::move(body)};
}

inline HttpOutcome NoResponse(std::string text, bool transient) {
  return std::unexpected(HttpFailure{base::Error(std::move(text)), transient});
}

/// Answers each request with the next scripted outcome, or by `route` when
/// one is set; a request beyond the script gets a 599 that names it.
struct FakeHttp : HttpClient {
  std::vector<HttpRequest> requests;
  std::deque<HttpOutcome> script;
  std::function<HttpOutcome(const HttpRequest&)> route;

  HttpOutcome Send(const HttpRequest& request) override {
    requests.push_back(request);
    if (route) return route(request);
    if (script.empty()) return Reply(599, "unscripted request to " + request.url);
    HttpOutcome next = std::move(script.front());
    script.pop_front();
    return next;
  }
};

/// The error text of a result; empty when it holds a value.
template <typename T>
std::string ErrorText(const base::Result<T>& result) {
  return result ? std::string() : result.error().message();
}

/// The error text of an attempt that got no response; empty for a response.
inline std::string ErrorText(const HttpOutcome& outcome) {
  return outcome ? std::string() : outcome.error().error.message();
}

}  // namespace aws::testing
