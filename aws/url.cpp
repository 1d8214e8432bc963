/*
 * Asks libcurl for one part of a URL and copies it into a std::string before curl_free releases
 * libcurl's own buffer.
 */
#include "aws/url.h"

namespace aws {

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

UrlParts PartsOf(const std::string& url) {
  const CurlUrl handle(curl_url());
  // If libcurl could not allocate a handle or rejects the URL, both parts come back empty.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  return {UrlPart(handle.get(), CURLUPART_SCHEME), UrlPart(handle.get(), CURLUPART_HOST)};
}

}  // namespace aws
