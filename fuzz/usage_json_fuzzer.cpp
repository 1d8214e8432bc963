// The usage JSON writer (-help-json): for any texts, the document parses as
// JSON and gives back the program's identity and every option's
// name, description and default, with each byte that is not UTF-8 read as
// U+FFFD. Input: NUL-separated fields: name, version, synopsis, build line,
// then name, usage and default of each option.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "config/flags.h"
#include "config/usage.h"
#include "fuzz/fuzz_input.h"

namespace {

// The text as a JSON reader gives it back.
std::string asDecoded(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const base::DecodedRune rune = base::DecodeRune(text);
    if (rune.code_point == base::kReplacementCharacter && rune.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(0, rune.width));
    }
    text.remove_prefix(rune.width);
  }
  return out;
}

// A fixed text that holds its default: the fuzzer chooses it.
class FixedValue final : public config::Value {
 public:
  explicit FixedValue(std::string text) : text_(std::move(text)) {}
  std::string String() const override { return text_; }
  base::Error Set(std::string_view) override { return {}; }

 private:
  std::string text_;
};

void checkDocument(const std::string& document, const config::ProgramIdentity& identity,
                   const std::vector<const config::Flag*>& shown) {
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
  fuzz::check(!parsed.is_discarded(), "the document is not JSON", document);
  fuzz::check(parsed.at("name") == asDecoded(identity.name), "name", document);
  fuzz::check(parsed.at("version") == asDecoded(identity.version), "version", document);
  fuzz::check(parsed.at("buildVersion") == asDecoded(identity.build_version), "build", document);
  if (identity.synopsis.empty()) {
    fuzz::check(!parsed.contains("synopsis"), "an empty synopsis is written", document);
  } else {
    fuzz::check(parsed.at("synopsis") == asDecoded(identity.synopsis), "synopsis", document);
  }
  const nlohmann::json& options = parsed.at("options");
  fuzz::check(options.size() == shown.size(), "options lost or added", document);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    fuzz::check(options[i].at("name") == asDecoded(shown[i]->name), "option name", document);
    fuzz::check(options[i].at("description") == asDecoded(shown[i]->usage), "usage", document);
    fuzz::check(options[i].at("default") == asDecoded(shown[i]->default_text), "default",
                document);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields = fuzz::split(fuzz::bytes(data, size), '\0');
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  const config::ProgramIdentity identity{fields[0], fields[1], fields[2], fields[3]};

  config::FlagSet flags("fuzz");
  std::vector<std::string> hidden;
  for (std::size_t i = 4; i < fields.size(); i += 3) {
    const std::string& name = fields[i];
    const std::string usage = i + 1 < fields.size() ? fields[i + 1] : "";
    const std::string default_text = i + 2 < fields.size() ? fields[i + 2] : "";
    // A name the registry refuses is not listed.
    if (flags.Var(std::make_unique<FixedValue>(default_text), name, usage)) continue;
    if (flags.Flags().size() % 3 == 0) hidden.push_back(name);
  }
  const config::Listing listing(hidden);
  std::vector<const config::Flag*> shown;
  for (const auto& [name, flag] : flags.Flags()) {
    if (listing.Shows(name)) shown.push_back(&flag);
  }

  const std::string compact = config::marshal(identity, flags, listing);
  fuzz::check(!compact.empty() && compact.back() == '\n' &&
                  compact.find('\n') == compact.size() - 1,
              "the compact document is not one line", compact);
  checkDocument(compact, identity, shown);
  return 0;
}
