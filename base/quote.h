// Quoting of text for messages and usage output: double quotes with
// backslash escapes, so that any bytes, printable or not, valid UTF-8 or
// not, show on one line and can be read back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

/// Writes text in double quotes. A double quote and a backslash get a
/// backslash; \a \b \f \n \r \t \v stand for those controls; other controls,
/// DEL and every byte that is not valid UTF-8 become \xNN; other code points
/// that are not printable become \uNNNN or \UNNNNNNNN (lower-case hex);
/// printable characters, non-ASCII ones included, stay as they are.
std::string Quote(std::string_view text);

/// Text made fit for one log line, for text from outside (the network, a
/// credential helper, an option value): a line break or tab becomes a
/// space; any other control character, and any byte that is not UTF-8,
/// becomes \xNN; a code point that is not printable (a C1 control, a
/// direction override) becomes \uNNNN or \UNNNNNNNN. Nothing it gives can
/// start a line of its own or steer a terminal.
std::string OneLine(std::string_view text);

/// The text with the user name and password taken out of every URL in it:
/// "proxy http://user:secret@host:3128 refused" gives "proxy
/// http://host:3128 refused". A URL's authority runs from its "://" to the
/// next blank, quote mark or line break; everything up to and including the
/// last "@" in that stretch goes, so that a password holding an unencoded
/// "/" does not show either.
std::string WithoutUserinfo(std::string_view text);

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

/// Appends the UTF-8 form of a code point, which must be at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t code_point);

/// Appends the value as `digits` lower-case hex digits, leading zeros
/// included.
void AppendHex(std::string& out, std::uint32_t value, int digits);

}  // namespace base
