/*
 * Describes a FlagSet in two forms, a column-aligned usage text and a compact JSON document. Both
 * walk flags.Flags() in the same order and skip every name the Listing hides. encodeJsonString
 * turns each string field into a JSON literal, and marshal joins the objects that flagSpec writes,
 * after dropping their trailing newlines.
 */
#include "config/usage.h"

#include "base/format.h"
#include "base/quote.h"

namespace config {
namespace {

constexpr std::size_t kUsageColumn = 30;
// "  -" plus 27 characters plus one space is 31, the same column where usage texts start
// (kUsageColumn plus the separator space).
constexpr std::size_t kNameWidth = 27;

std::size_t codePoints(std::string_view text) {
  std::size_t count = 0;
  // Each step advances by the decoded width, so a multibyte character counts as one.
  for (std::size_t i = 0; i < text.size(); i += base::DecodeRune(text.substr(i)).width) ++count;
  return count;
}

// Pads to a width in characters, as columns count on a terminal; longer
// text stays whole.
std::string padRight(std::string text, std::size_t width) {
  const std::size_t length = codePoints(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

void appendHex4(std::string& out, std::uint32_t value) {
  out += "\\u";
  base::AppendHex(out, value, 4);
}

}  // namespace

Listing::Listing(const std::vector<std::string>& hidden) : hidden_(hidden.begin(), hidden.end()) {}

bool Listing::Shows(std::string_view name) const { return hidden_.find(name) == hidden_.end(); }

std::string usageText(const ProgramIdentity& identity, const FlagSet& flags,
                      const Listing& listing) {
  std::string out = base::Format("%s is %s\n\n", identity.name, identity.synopsis);
  for (const auto& [name, flag] : flags.Flags()) {
    if (!listing.Shows(name)) continue;
    std::string entry = base::Format("  -%s=%q", name, flag.default_text);
    // The test is on bytes but the padding counts characters. "  -c=\"café\"" is 12 bytes and 11
    // characters, so it gets 19 spaces.
    if (entry.size() <= kUsageColumn) {
      entry = padRight(std::move(entry), kUsageColumn);
    } else {
      // When the entry is wider, the usage text goes on the next line, 30 spaces in, plus the
      // separator space.
      entry += "\n" + std::string(kUsageColumn, ' ');
    }
    out += entry + " " + flag.usage + "\n";
  }
  // 6 + 25 = 31 puts "Current value" above the values. The 44 dashes are those 31 plus its 13
  // letters.
  out += "\n  Flag" + std::string(25, ' ') + "Current value\n" + std::string(44, '-') + "\n";
  for (const auto& [name, flag] : flags.Flags()) {
    if (!listing.Shows(name)) continue;
    // A name longer than 27 characters pushes its value to the right and is not wrapped.
    out += "  -" + padRight(name, kNameWidth) + " " + base::Quote(flag.value->String()) + "\n";
  }
  return out;
}

std::string encodeJsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII is handled byte by byte; 0x7f is not a JSON control character and passes through
    // unchanged.
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20) {
            appendHex4(out, byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    const base::DecodedRune rune = base::DecodeRune(text.substr(i));
    // U+FFFD with width 1 marks an undecodable byte. A real U+FFFD in the input is three bytes
    // wide and is copied unchanged below.
    if (rune.code_point == base::kReplacementCharacter && rune.width == 1) {
      out += "\\ufffd";
    } else if (rune.code_point == 0x2028 || rune.code_point == 0x2029) {
      // Valid JSON, but they end lines in JavaScript source.
      appendHex4(out, rune.code_point);
    } else {
      out.append(text.substr(i, rune.width));
    }
    i += rune.width;
  }
  out.push_back('"');
  return out;
}

std::string flagSpec::MarshalJSON() const {
  return "{\"name\":" + encodeJsonString(flag->name) +
         ",\"description\":" + encodeJsonString(flag->usage) +
         ",\"default\":" + encodeJsonString(flag->default_text) + "}\n";
}

// The synopsis is written only when it is non-empty; version and buildVersion are always written,
// even when empty.
std::string marshal(const ProgramIdentity& identity, const FlagSet& flags, const Listing& listing) {
  std::string out = "{\"name\":" + encodeJsonString(identity.name) +
                    ",\"version\":" + encodeJsonString(identity.version);
  if (!identity.synopsis.empty()) out += ",\"synopsis\":" + encodeJsonString(identity.synopsis);
  out += ",\"buildVersion\":" + encodeJsonString(identity.build_version) + ",\"options\":[";
  bool first = true;
  for (const auto& [name, flag] : flags.Flags()) {
    if (!listing.Shows(name)) continue;
    if (!first) out.push_back(',');
    first = false;
    std::string object = flagSpec{&flag}.MarshalJSON();
    object.pop_back();  // inside the document the object has no newline of its own
    out += object;
  }
  out += "]}\n";
  return out;
}

}  // namespace config
