/*
 * Renders text for messages. Quote wraps it in double quotes with escapes, OneLine keeps it on a
 * single line, and WithoutUserinfo drops the user part of URLs. Quote and OneLine step through one
 * UTF-8 sequence at a time with DecodeRune. They write a byte that starts no valid sequence as
 * \xNN, copy printable code points unchanged, and escape the rest.
 */
#include "base/quote.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

namespace base {
namespace {

struct CodeRange {
  char32_t low;
  char32_t high;
};

// IsPrintable binary-searches by each range's low end, so the ranges must be sorted and must not
// overlap.
constexpr CodeRange kPrintableRanges[] = {
#include "base/unicode_printable.inc"
};

// The escape for a control character that has a letter of its own, or 0.
char ShortEscape(char32_t code_point) {
  switch (code_point) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return 0;
  }
}

void AppendEscaped(std::string& out, char32_t code_point) {
  if (char letter = ShortEscape(code_point)) {
    out.push_back('\\');
    out.push_back(letter);
  } else if (code_point < 0x20 || code_point == 0x7F) {
    out += "\\x";
    AppendHex(out, code_point, 2);
  } else if (code_point < 0x10000) {
    out += "\\u";
    AppendHex(out, code_point, 4);
  } else {
    out += "\\U";
    AppendHex(out, code_point, 8);
  }
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where a URL quoted in a message ends at the latest.
bool EndsUrl(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case '"':
    case '\'': return true;
    default: return false;
  }
}

}  // namespace

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Writes exactly `digits` hex digits, high nibble first; for example, 0x7F with 4 digits gives
  // "007f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void AppendUtf8(std::string& out, char32_t code_point) {
  assert(code_point <= 0x10FFFF && "beyond Unicode");
  const auto byte = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  // For example, U+00E9 is below 0x800: 0xC0|0x03 and 0x80|0x29 give C3 A9.
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

bool IsPrintable(char32_t code_point) {
  const auto* after =
      std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), code_point,
                       [](char32_t value, const CodeRange& range) { return value < range.low; });
  return after != std::begin(kPrintableRanges) && code_point <= std::prev(after)->high;
}

DecodedRune DecodeRune(std::string_view text) {
  constexpr DecodedRune kInvalid{kReplacementCharacter, 1};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // Callers pass non-empty text, because byte(0) is read without a check.
  if (lead < 0x80) return {lead, 1};

  std::size_t width = 0;
  char32_t code_point = 0;
  // The second byte's range excludes overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above only values past U+10FFFF,
  // so all of them fall through to kInvalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    // For example, ED A0 80 would decode to U+D800, a surrogate, so after ED the second byte stops
    // at 9F.
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return kInvalid;
  }
  // A sequence cut short by the end of the text is invalid, and only its first byte is consumed.
  if (text.size() < width) return kInvalid;
  if (byte(1) < second_low || byte(1) > second_high) return kInvalid;
  for (std::size_t i = 1; i < width; ++i) {
    if (!IsContinuation(byte(i))) return kInvalid;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // For example, E2 9C 93 gives 0x2, then (0x2<<6)|0x1C = 0x9C, then (0x9C<<6)|0x13 = 0x2713.
  return {code_point, width};
}

namespace {

// A byte that starts no valid UTF-8 sequence: DecodeRune gives it as the
// replacement character one byte wide.
bool IsInvalidByte(const DecodedRune& rune) {
  // A real U+FFFD in the text decodes three bytes wide, so only a width of 1 marks a bad byte.
  return rune.code_point == kReplacementCharacter && rune.width == 1;
}

// A byte or a control character, written as \xNN.
void AppendByte(std::string& out, std::uint32_t value) {
  out += "\\x";
  AppendHex(out, value, 2);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const DecodedRune rune = DecodeRune(text);
    if (IsInvalidByte(rune)) {
      AppendByte(out, static_cast<unsigned char>(text[0]));
    } else if (rune.code_point == '"' || rune.code_point == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(rune.code_point));
    } else if (IsPrintable(rune.code_point)) {
      out.append(text.substr(0, rune.width));
    } else {
      AppendEscaped(out, rune.code_point);
    }
    text.remove_prefix(rune.width);
  }
  out.push_back('"');
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune rune = DecodeRune(text);
    if (IsInvalidByte(rune)) {
      AppendByte(out, static_cast<unsigned char>(text[0]));
    } else if (rune.code_point == '\n' || rune.code_point == '\r' || rune.code_point == '\t') {
      // Line breaks and tabs each become one space, and other controls become \xNN rather than
      // letter escapes.
      out.push_back(' ');
    } else if (rune.code_point < 0x20 || rune.code_point == 0x7F) {
      AppendByte(out, rune.code_point);
    } else if (IsPrintable(rune.code_point)) {
      out.append(text.substr(0, rune.width));
    } else {
      AppendEscaped(out, rune.code_point);
    }
    text.remove_prefix(rune.width);
  }
  return out;
}

std::string WithoutUserinfo(std::string_view text) {
  constexpr std::string_view kSchemeEnd = "://";
  std::string out;
  std::size_t from = 0;
  for (std::size_t scheme_end = text.find(kSchemeEnd); scheme_end != std::string_view::npos;
       scheme_end = text.find(kSchemeEnd, from)) {
    const std::size_t start = scheme_end + kSchemeEnd.size();
    std::size_t end = start;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    // rfind takes the last '@', so "u:p@ss@host" loses everything up to "host".
    const std::size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(from, start - from));
    from = at == std::string_view::npos ? start : start + at + 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace base
