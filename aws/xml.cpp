#include "aws/xml.h"

#include <charconv>

namespace aws {
namespace {

void appendUtf8(std::string& out, unsigned long code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Decodes one reference "&...;" at the front of text into out; false when
// it is not one we know, so that it stays as it is. The ";" is looked for
// only as far as the longest reference we know could reach: a search to the
// end of the text for every "&" would take quadratic time.
bool decodeReference(std::string_view text, std::string& out, std::size_t& used) {
  constexpr std::size_t kLongestReference = 12;
  const std::size_t end = text.substr(0, kLongestReference + 1).find(';');
  if (end == std::string_view::npos) return false;
  const std::string_view name = text.substr(1, end - 1);
  used = end + 1;
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, character] : kNamed) {
    if (name == entity) {
      out.push_back(character);
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  unsigned long code_point = 0;
  const auto [end_of_number, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code_point, hex ? 16 : 10);
  if (error != std::errc() || end_of_number != digits.data() + digits.size() ||
      code_point > 0x10FFFF || digits.empty()) {
    return false;
  }
  appendUtf8(out, code_point);
  return true;
}

}  // namespace

std::optional<std::string> XmlElementText(std::string_view document, std::string_view name) {
  const std::string open = "<" + std::string(name);
  std::size_t start = 0;
  while (true) {
    start = document.find(open, start);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t after = start + open.size();
    // "<Code>", "<Code/>" or "<Code attr=...>", but not "<CodeName>".
    if (after < document.size() &&
        std::string_view(">/ \t\r\n").find(document[after]) != std::string_view::npos) {
      break;
    }
    start = after;
  }
  const std::size_t content = document.find('>', start);
  if (content == std::string_view::npos) return std::nullopt;
  if (document[content - 1] == '/') return std::string();  // <Code/>
  const std::size_t close = document.find("</" + std::string(name) + ">", content);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view raw = document.substr(content + 1, close - content - 1);
  // Child elements are decoded when they are asked for themselves.
  if (raw.find('<') != std::string_view::npos) return std::string(raw);
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t used = 0;
    if (raw[i] == '&' && decodeReference(raw.substr(i), text, used)) {
      i += used;
    } else {
      text.push_back(raw[i++]);
    }
  }
  return text;
}

}  // namespace aws
