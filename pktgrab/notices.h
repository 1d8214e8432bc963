// The notices of the libraries linked into the executable, printed by
// -license after the terms. The source is generated at build time from the
// licence files of what the build used (tools/gen_notices.py), into a
// library of its own so that the link layout leaves it with the cold data.
#pragma once

#include <string_view>

namespace pktgrab {

/// The notices: a heading, then one section per library, ending with a
/// newline.
std::string_view thirdPartyNotices();

}  // namespace pktgrab
