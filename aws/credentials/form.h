// The bodies of STS calls: application/x-www-form-urlencoded, as the query
// protocol's signers expect it.
#pragma once

#include <string>
#include <string_view>

namespace aws::sources {

/// The text with every byte but the unreserved ones (A-Z a-z 0-9 - _ . ~)
/// escaped as %XX (upper-case hex), by libcurl, whatever the locale.
std::string FormEncode(std::string_view text);

}  // namespace aws::sources
