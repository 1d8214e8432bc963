// The environment source: normalising "NV_NAME=value" entries into option
// values and setting them. Input: environment entries separated by NUL
// bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> environment = fuzz::split(fuzz::bytes(data, size), '\0');

  config::Config config;
  config.Name = "fuzz";
  config.EnvPrefix = "NV";
  bool flag = false;
  std::uint64_t number = 0;
  std::string text;
  fuzz::check(config.BoolVar(&flag, "p", true, "a flag").ok(), "a fixed option is refused");
  fuzz::check(config.Uint64Var(&number, "s", 65552, "a number").ok(), "a fixed option is refused");
  fuzz::check(config.Uint64Var(&number, "B", 2, "a number with a capital name").ok(),
              "a fixed option is refused");
  fuzz::check(config.StringVar(&text, "i", "", "a text").ok(), "a fixed option is refused");

  const auto values = config.Normalize(environment);
  for (const auto& [name, value] : values) {
    for (char c : name) {
      fuzz::check(c != '_' && !(c >= 'A' && c <= 'Z'), "a name keeps _ or a capital", name);
    }
    // The value is the text after the first "=" of some entry of that name.
    bool found = false;
    for (const auto& entry : environment) {
      if (entry.size() < 3 || entry.compare(0, 3, "NV_") != 0) continue;
      const auto equals = entry.find('=', 3);
      if (equals != std::string::npos && equals - 3 == name.size() &&
          entry.compare(equals + 1, std::string::npos, value) == 0) {
        found = true;
      }
    }
    fuzz::check(found, "a value that no entry holds", value);
  }
  (void)config.setMultiple(values);
  // Capitals cannot be reached from the environment.
  fuzz::check(!config::flagWasSet(*config.flags(), "B"), "B set from the environment");
  return 0;
}
