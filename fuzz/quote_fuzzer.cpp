// %q quoting: whatever bytes go in, the quoted form is one line in double
// quotes, and reading it back gives the original bytes. The log's forms of
// a text: OneLine gives no control byte at all, and WithoutUserinfo leaves
// no "@" in any URL's authority. Input: the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "fuzz/fuzz_input.h"

namespace {

std::optional<std::uint32_t> hexValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    else return std::nullopt;  // Quote writes lower-case hex only
  }
  return value;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the quoted form back: the escapes Quote writes, and raw bytes for
// everything else. Nothing when the text is not such a form.
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"' || c == '\n') return std::nullopt;  // unescaped: not one quoted line
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    std::size_t digits = 0;
    switch (body[i]) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return std::nullopt;
    }
    if (body.size() - i - 1 < digits) return std::nullopt;
    const auto value = hexValue(body.substr(i + 1, digits));
    if (!value) return std::nullopt;
    i += digits;
    if (digits == 2) {
      out.push_back(static_cast<char>(*value));  // one raw byte
    } else {
      if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, *value);
    }
  }
  return out;
}

// Where WithoutUserinfo takes a URL's authority to end.
bool endsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' ||
         c == '\'';
}

bool userinfoLeft(std::string_view text) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 1)) {
    for (std::size_t i = at + 3; i < text.size() && !endsUrl(text[i]); ++i) {
      if (text[i] == '@') return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);
  const std::string quoted = base::Quote(input);
  const std::optional<std::string> back = unquote(quoted);
  fuzz::check(back.has_value(), "the quoted form cannot be read", quoted);
  fuzz::check(*back == input, "the quoted form reads back to other bytes", quoted);
  for (char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::check(byte >= 0x20 && byte != 0x7F, "a control byte in the quoted form", quoted);
  }
  const std::string one_line = base::OneLine(input);
  for (char c : one_line) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::check(byte >= 0x20 && byte != 0x7F, "a control byte in the one-line form", one_line);
  }
  const std::string without = base::WithoutUserinfo(input);
  fuzz::check(!userinfoLeft(without), "a URL keeps its user part", without);
  return 0;
}
