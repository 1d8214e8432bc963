// The argument-list syntax and the set-by-name path of every value kind.
// Input: arguments separated by NUL bytes. They are parsed as a command
// line, then taken in pairs as (name, text) for FlagSet::Set.

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "config/flags.h"
#include "fuzz/fuzz_input.h"

namespace {

// What a decimal number without prefix, sign or underscores reads as,
// computed independently of the parser.
void checkPlainDecimal(const std::string& text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return;  // a leading 0 is octal
  for (char c : text) {
    if (c < '0' || c > '9') return;
  }
  std::uint64_t want = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), want);
  const config::Uint64Reading got = config::ParseUint64(text);
  if (ec == std::errc::result_out_of_range) {
    fuzz::check(got.error.message() == config::kRangeError && got.value_or_fallback == UINT64_MAX,
                "too large a decimal is not out of range", text);
  } else {
    fuzz::check(!got.error && got.value_or_fallback == want, "decimal read wrongly", text);
  }
}

// An option's text form reads back to the same value.
void checkRoundTrip(const config::Flag& flag) {
  const std::string shown = flag.value->String();
  if (auto error = flag.value->Set(shown)) fuzz::fail("text form does not read back", shown);
  fuzz::check(flag.value->String() == shown, "text form changed on reading back", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments = fuzz::split(fuzz::bytes(data, size), '\0');

  bool flag_b = false;
  std::uint64_t number = 0, big = 0;
  std::string text, long_name;
  config::FlagSet flags("fuzz");
  fuzz::check(flags.BoolVar(&flag_b, "b", true, "a flag").ok(), "a fixed option is refused");
  fuzz::check(flags.Uint64Var(&number, "n", 65552, "a number").ok(), "a fixed option is refused");
  fuzz::check(flags.Uint64Var(&big, "B", 2, "a number with a capital name").ok(),
              "a fixed option is refused");
  fuzz::check(flags.StringVar(&text, "s", "", "a text").ok(), "a fixed option is refused");
  fuzz::check(flags.StringVar(&long_name, "long-name", "x", "a text with a long name").ok(),
              "a fixed option is refused");

  (void)flags.Parse(arguments);
  for (const auto& name : flags.SetNames()) {
    fuzz::check(flags.Lookup(name) != nullptr, "a set mark on no option", name);
  }

  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const base::Error error = flags.Set(arguments[i], arguments[i + 1]);
    const config::Flag* flag = flags.Lookup(arguments[i]);
    if (flag == nullptr) {
      fuzz::check(error.message() == "no such flag -" + arguments[i], "unknown name not refused",
                  arguments[i]);
    } else if (!error) {
      fuzz::check(config::flagWasSet(flags, arguments[i]), "a successful Set left no mark",
                  arguments[i]);
    } else if (flag->value->IsBoolFlag()) {
      fuzz::check(flag->value->String() == "false", "a refused boolean is not false",
                  arguments[i + 1]);
    }
  }
  for (const auto& [name, flag] : flags.Flags()) checkRoundTrip(flag);
  for (const auto& argument : arguments) {
    checkPlainDecimal(argument);
    const base::Result<bool> value = config::ParseBool(argument);
    if (!value) {
      fuzz::check(value.error().message() == config::kParseError,
                  "a refused boolean is not a parse error", argument);
    }
  }
  return 0;
}
