/*
 * Parses option values and argument lists for FlagSet. ParseBool and ParseUint64 turn text into
 * values, and the Value holders write the result, or a fallback on failure, into the bound program
 * variable. FlagSet keeps the registered options by name, plus a mark for each option that was set
 * successfully. Registration stores the default in the variable before Var captures its text form
 * as default_text. Parse walks the argument list through parseOne, which splits each option into a
 * name and an optional inline value, then hands it to setSwitch for booleans or to setValued for
 * other kinds. Values written before a failure are never rolled back.
 */
#include "config/flags.h"

#include <limits>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace config {
namespace {

using base::AsciiLower;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or the base prefix from the first
// digit; checked after the digits were read, so an overflow wins over this.
bool underscoresOk(std::string_view text) {
  // The state is the class of the last character read. An underscore is accepted only right after
  // a digit or the prefix, and no other character may follow an underscore.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (AsciiLower(text[1]) == 'b' || AsciiLower(text[1]) == 'o' || AsciiLower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Letters a–f count as digits only after a 0x prefix, so in "0x_1f" the underscore sits
    // between the prefix and a digit.
    if (isDigit(c) || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      // Rejects a doubled underscore ("1__0") and a leading one ("_1"), because saw is '_' or '^'
      // at those points.
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  // A trailing underscore, as in "1_" or "0x_", fails here.
  return saw != '_';
}

}  // namespace

base::Result<bool> ParseBool(std::string_view text) {
  // Matching is exact and case-sensitive against the listed spellings, so "tRUE" and " true" fail.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return base::Failure(std::string(kParseError));
}

namespace {

// The base that a text names, and the digits left to read under that base.
struct Radix {
  unsigned base;
  std::string_view digits;  // the text after the prefix that names the base
};

// "0b", "0o" and "0x" name their base; a lone leading "0" means octal.
Radix radixOf(std::string_view text) {
  // text must be non-empty; ParseUint64 returns early on empty text before calling here.
  if (text[0] != '0') return {10, text};
  // A prefix needs at least one character after it. So the two-character "0x" is read as octal
  // with the digit "x", which digitValue rejects as a parse error.
  const char second = text.size() >= 3 ? AsciiLower(text[1]) : '\0';
  if (second == 'b') return {2, text.substr(2)};
  if (second == 'o') return {8, text.substr(2)};
  if (second == 'x') return {16, text.substr(2)};
  // The leading 0 itself is dropped. "0" alone leaves no digits and reads as 0, and "017" reads 1
  // and 7 in base 8, giving 15.
  return {8, text.substr(1)};
}

// A digit's value in bases up to 36; 36 or more for anything else, which
// no base accepts.
unsigned digitValue(char c) {
  if (isDigit(c)) return static_cast<unsigned>(c - '0');
  const char lower = AsciiLower(c);
  // Letters map to 10 through 35 ("f" gives 15). Comparing against the base then rejects any
  // letter beyond that base's digits.
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a') + 10;
  return 36;
}

}  // namespace

Uint64Reading ParseUint64(std::string_view text) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const base::Error syntax{std::string(kParseError)};
  if (text.empty()) return {0, syntax};

  const auto [base, digits] = radixOf(text);
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : digits) {
    // Underscores are skipped while the value is read; where they sit is checked only after every
    // digit was read.
    if (c == '_') {
      underscores = true;
      continue;
    }
    const unsigned d = digitValue(c);
    // A non-alphanumeric character gives 36, and a letter beyond the base gives at least the base,
    // so both fail as a parse error with fallback 0.
    if (d >= base) return {0, syntax};
    // Checks before multiplying that n*base+d still fits. In base 10 with n = 1844674407370955161,
    // d = 5 gives (kMax-5)/10 = 1844674407370955161, which is not greater than n, so n becomes
    // kMax. d = 6 gives 1844674407370955160, which is smaller than n, so the reading stops with
    // fallback kMax.
    if (n > (kMax - d) / base) return {kMax, base::Error(std::string(kRangeError))};
    n = n * base + d;
  }
  // Runs only when an underscore was seen and only after the loop, so an overflow or a bad digit
  // is reported first.
  if (underscores && !underscoresOk(text)) return {0, syntax};
  return {n, {}};
}

std::string BoolValue::String() const { return *variable_ ? "true" : "false"; }

base::Error BoolValue::Set(std::string_view text) {
  const base::Result<bool> value = ParseBool(text);
  *variable_ = value.value_or(false);
  return value ? base::Error() : value.error();
}

std::string Uint64Value::String() const { return std::to_string(*variable_); }

base::Error Uint64Value::Set(std::string_view text) {
  Uint64Reading reading = ParseUint64(text);
  *variable_ = reading.value_or_fallback;
  return std::move(reading.error);
}

base::Error StringValue::Set(std::string_view text) {
  // Any text is accepted, so a string option never fails to set.
  variable_->assign(text);
  return {};
}

base::Error FlagSet::Var(std::unique_ptr<Value> value, std::string name, std::string usage) {
  // The checks run in order: leading dash, then "=", then duplicate. "-a=b" therefore reports the
  // dash, and on any failure the map is untouched.
  if (!name.empty() && name[0] == '-') {
    return base::Error(base::Format("option %q begins with -", name));
  }
  if (name.find('=') != std::string::npos) {
    return base::Error(base::Format("option %q contains =", name));
  }
  if (flags_.contains(name))
    return base::Error(base::Format("%s option redefined: %s", name_, name));
  // Reads the holder's text form now, so default_text reflects whatever the variable held at
  // registration.
  std::string default_text = value->String();
  // Flag takes a copy of name here, because name itself is moved into the map key on the next
  // line.
  Flag flag{name, std::move(usage), std::move(value), std::move(default_text)};
  flags_.emplace(std::move(name), std::move(flag));
  return {};
}

base::Error FlagSet::BoolVar(bool* variable, std::string name, bool default_value,
                             std::string usage) {
  *variable = default_value;
  // The default is written before Var runs so that default_text is its text. The write happens
  // even when registration then fails.
  return Var(std::make_unique<BoolValue>(variable), std::move(name), std::move(usage));
}

base::Error FlagSet::Uint64Var(std::uint64_t* variable, std::string name,
                               std::uint64_t default_value, std::string usage) {
  *variable = default_value;
  return Var(std::make_unique<Uint64Value>(variable), std::move(name), std::move(usage));
}

base::Error FlagSet::StringVar(std::string* variable, std::string name, std::string default_value,
                               std::string usage) {
  *variable = std::move(default_value);
  return Var(std::make_unique<StringValue>(variable), std::move(name), std::move(usage));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  // std::map keeps each element in place when others are inserted, so the returned pointer stays
  // usable while the set holds the option.
  return it == flags_.end() ? nullptr : &it->second;
}

base::Error FlagSet::Set(std::string_view name, std::string_view text) {
  auto it = flags_.find(name);
  if (it == flags_.end()) return base::Error(base::Format("no such flag -%v", name));
  // A holder that fails has already written its fallback; only the mark is withheld.
  if (auto error = it->second.value->Set(text)) return error;
  set_marks_.emplace(name);
  return {};
}

bool flagWasSet(const FlagSet& flags, std::string_view name) {
  return flags.SetNames().contains(name);
}

base::Error refuseNulValue(std::string_view name, std::string_view text, std::string_view origin) {
  // An empty error means the value holds no NUL byte.
  if (text.find('\0') == std::string_view::npos) return {};
  return base::Error(base::Format("option -%s from %s holds a NUL byte", name, origin));
}

namespace {

// A switch: "-name" turns it on, "-name=value" sets what value says.
base::Error setSwitch(Value& holder, const std::string& name,
                      const std::optional<std::string>& value) {
  // An inline value such as "-q=false" goes to the holder as is, while a bare "-q" is set as
  // "true".
  if (value) {
    if (auto error = holder.Set(*value)) {
      return base::Error(base::Format("invalid boolean value %q for -%s: %v", *value, name, error));
    }
  } else if (auto error = holder.Set("true")) {
    return base::Error(base::Format("invalid boolean flag %s: %v", name, error));
  }
  return {};
}

// An option with a value: "-name=value", or "-name value" taking the next
// argument.
base::Error setValued(Value& holder, const std::string& name, std::optional<std::string> value,
                      const std::vector<std::string>& args, std::size_t& next) {
  // Without "=", the next argument is taken whatever it looks like, so "-f -x" sets f to "-x", and
  // next moves past it.
  if (!value && next < args.size()) value = args[next++];
  if (!value) return base::Error(base::Format("flag needs an argument: -%s", name));
  if (auto error = holder.Set(*value)) {
    return base::Error(base::Format("invalid value %q for flag -%s: %v", *value, name, error));
  }
  return {};
}

}  // namespace

base::Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  // next is shared across the parseOne calls and only they advance it.
  for (std::size_t next = 0;;) {
    const base::Result<bool> more = parseOne(arguments, next);
    if (!more) return more.error();
    // false means the options ended normally: at a non-option, "-", "--" or the end of the list.
    if (!*more) return {};
  }
}

base::Result<bool> FlagSet::parseOne(const std::vector<std::string>& args, std::size_t& next) {
  if (next == args.size()) return false;
  const std::string& argument = args[next];
  // A lone "-" or a word not starting with "-" ends the options without being consumed.
  if (argument.size() < 2 || argument[0] != '-') return false;
  std::size_t dashes = 1;
  if (argument[1] == '-') {
    dashes = 2;
    if (argument.size() == 2) {  // "--" ends the options and is consumed
      ++next;
      return false;
    }
  }
  std::string name = argument.substr(dashes);
  // Rejects "---x", "-=x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return base::Failure(base::Format("bad flag syntax: %s", argument));
  }
  // next moves past the option only once its syntax is known good.
  ++next;

  std::optional<std::string> value;
  // Searching from 1 is sound because name[0] is not '='. The first '=' splits, so "-i=a=b" gives
  // the value "a=b".
  if (const auto equals = name.find('=', 1); equals != std::string::npos) {
    value = name.substr(equals + 1);
    name.resize(equals);
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    return base::Failure(base::Format("flag provided but not defined: -%s", name));
  }
  Value& holder = *it->second.value;
  // Booleans never take the next argument, so "-version false" sets version and then stops at
  // "false".
  base::Error error = holder.IsBoolFlag() ? setSwitch(holder, name, value)
                                          : setValued(holder, name, value, args, next);
  if (error) return base::Failure(std::move(error));
  // The mark is set only once the holder accepted the value, and repeating an option still leaves
  // a single mark.
  set_marks_.insert(name);
  return true;
}

}  // namespace config
