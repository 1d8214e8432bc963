// URLs of the credential endpoints as libcurl, which connects to them,
// reads them: a check on the text alone could see another host than the
// one libcurl would reach.
#pragma once

#include <string>

namespace aws::sources {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // brackets kept for IPv6 ("[::1]")
};

/// The scheme and host of the URL; empty parts when libcurl cannot read it.
UrlParts PartsOf(const std::string& url);

}  // namespace aws::sources
