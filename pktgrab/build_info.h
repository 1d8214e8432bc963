// The release version and the build line, both fixed when the executable
// is built: the version by the project's CMake version, the build line by
// a generator that runs on every build (build_line.cmake).
#pragma once

#include <string_view>

namespace pktgrab {

/// Three dot-separated numbers, e.g. "1.9.124".
std::string_view releaseVersion();

/// One line: "#Built <day>, <dd> <Mon> <yyyy> <hh:mm:ss> <+zzzz> by
/// <compiler> <version> for <target> from <40-hex revision>".
std::string_view buildLine();

}  // namespace pktgrab
