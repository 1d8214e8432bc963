// Quoting of text for messages and usage output: double quotes with
// backslash escapes, so that any bytes, printable or not, valid UTF-8 or
// not, show on one line and can be read back exactly.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// Writes text in double quotes. A double quote and a backslash get a
/// backslash; \a \b \f \n \r \t \v stand for those controls; other controls,
/// DEL and every byte that is not valid UTF-8 become \xNN; other code points
/// that are not printable become \uNNNN or \UNNNNNNNN (lower-case hex);
/// printable characters, non-ASCII ones included, stay as they are.
std::string Quote(std::string_view text);

/// Whether a code point is printable: a letter, mark, number, punctuation
/// or symbol, or the ASCII space.
bool IsPrintable(char32_t code_point);

/// Decodes one UTF-8 sequence at the front of text. Returns the code point
/// and the number of bytes it used; an invalid or truncated sequence, an
/// overlong form or a surrogate gives U+FFFD with width 1. Text must not be
/// empty.
struct DecodedRune {
  char32_t code_point;
  std::size_t width;
};
DecodedRune DecodeRune(std::string_view text);

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace base
