// Small text helpers shared by the option parser, the configuration files
// and the parameter-store client. ASCII only: option names, header names
// and profile keys are ASCII, and the locale must not change them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

/// c with A-Z mapped to a-z; every other byte unchanged.
char AsciiLower(char c);

/// text with A-Z mapped to a-z; every other byte unchanged.
std::string AsciiLower(std::string_view text);

/// The pieces of text between commas, empty ones included: "" gives one
/// empty piece, "a,,b" three.
std::vector<std::string> SplitAtCommas(std::string_view text);

/// The decimal whole number that is all of text, when it lies in
/// [min, max]; nothing for a "+", spaces or any other byte.
std::optional<int> ParseWholeNumber(std::string_view text, int min, int max);

}  // namespace base
