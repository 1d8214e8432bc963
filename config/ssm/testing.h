// Helpers of the ssm unit tests only: an HTTP client that records the
// requests it is given and answers from a script, and a temporary folder
// for configuration and token files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/ssm/http.h"

namespace ssm::testing {

inline HttpOutcome Reply(long status, std::string body,
                         std::map<std::string, std::string> headers = {}) {
  HttpOutcome outcome;
  outcome.response = HttpResponse{status, std::move(headers), std::move(body)};
  return outcome;
}

inline HttpOutcome NoResponse(std::string text, bool transient) {
  HttpOutcome outcome;
  outcome.error = base::Error(std::move(text));
  outcome.transient = transient;
  return outcome;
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

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ssm-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  /// Writes a file below the folder and gives its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string Path(const std::string& name = "") const {
    return name.empty() ? path_.string() : (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ssm::testing
