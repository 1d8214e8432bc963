// URLs as libcurl, which connects to them, reads them: a check on the text
// alone could see another host than the one libcurl would reach.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace aws {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
/// A libcurl URL handle; null when libcurl had no memory for one.
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

/// One part of the URL, with curl_url_get's flags; empty when it has none.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // brackets kept for IPv6 ("[::1]")
};

/// The scheme and host of the URL; empty parts when libcurl cannot read it.
UrlParts PartsOf(const std::string& url);

}  // namespace aws
