// The JSON configuration reader: decoding a document into option values and
// applying them. Input: the file's bytes.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "fuzz/fuzz_input.h"

// The same bytes are tested three ways: decoded alone, applied to four registered options, and,
// when at least eight bytes long, read as a double for the number writer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);

  const auto values = config::decodeOptionValues(input);
  if (!values) {
    // A decode failure must have a nonempty message that does not begin with the JSON library's
    // own exception tag.
    const std::string& message = values.error().message();
    fuzz::check(!message.empty(), "an empty error text");
    fuzz::check(!message.starts_with("[json.exception"), "the library's tag reaches the user",
                message);
  }

  bool flag = false;
  std::uint64_t number = 0;
  std::string text;
  config::FlagSet flags("fuzz");
  fuzz::check(flags.BoolVar(&flag, "p", true, "a flag").ok(), "a fixed option is refused");
  fuzz::check(flags.Uint64Var(&number, "s", 65552, "a number").ok(), "a fixed option is refused");
  fuzz::check(flags.StringVar(&text, "i", "", "a text").ok(), "a fixed option is refused");
  fuzz::check(flags.StringVar(&text, "f", "", "another text").ok(), "a fixed option is refused");
  // If decodeOptionValues refused the document, applying the same bytes must return an error too.
  const base::Error apply_error = config::readJsonBuffer(flags, input);
  if (!values) {
    fuzz::check(bool(apply_error), "a document that does not decode applied cleanly");
  }

  // The text of a number reads back to the same double.
  if (size >= sizeof(double)) {
    double d;
    // memcpy reads the first eight bytes as a double without alignment or aliasing trouble.
    std::memcpy(&d, data, sizeof d);
    // NaN never compares equal to itself, so only finite values can be round-tripped.
    if (std::isfinite(d)) {
      const std::string shown = config::jsonNumberText(d);
      // strtod must give back exactly d, so jsonNumberText has to print enough digits to
      // round-trip.
      fuzz::check(std::strtod(shown.c_str(), nullptr) == d, "number text does not read back",
                  shown);
    }
  }
  return 0;
}
