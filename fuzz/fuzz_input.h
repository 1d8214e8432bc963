// Helpers shared by the fuzz targets: cutting one input into fields, and the
// check that stops a run with a message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The input cut at every separator byte; n separators give n + 1 fields.
inline std::vector<std::string> split(std::string_view input, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = input.find(separator, start);
    if (at == std::string_view::npos) {
      fields.emplace_back(input.substr(start));
      return fields;
    }
    fields.emplace_back(input.substr(start, at - start));
    start = at + 1;
  }
}

/// A failed property is a crash to libFuzzer: it saves the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

}  // namespace fuzz
