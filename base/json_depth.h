// The nesting limit of every JSON document the program reads: configuration
// files and the answers of the services it asks. Checked on the raw text,
// before a parser builds one level for every "[" it meets.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

inline constexpr std::size_t kMaxJsonDepth = 1000;

/// Whether the text opens more than kMaxJsonDepth arrays or objects inside
/// each other. Brackets inside strings do not count; one pass, no memory.
bool JsonNestsTooDeep(std::string_view text);

}  // namespace base
