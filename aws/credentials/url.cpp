/*
 * Reads a URL's scheme and host the way libcurl parses them, so that checks on those parts see the
 * host libcurl would actually connect to.
 */
#include "aws/credentials/url.h"

#include <curl/curl.h>

#include <memory>

namespace aws::sources {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // Any part libcurl cannot give, such as a host that is absent, comes back as an empty string.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

UrlParts PartsOf(const std::string& url) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  return {urlPart(handle.get(), CURLUPART_SCHEME), urlPart(handle.get(), CURLUPART_HOST)};
}

}  // namespace aws::sources
