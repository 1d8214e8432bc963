// A small printf-style formatter for messages: %s and %v give an
// argument's text form, %d an integer in decimal, %q the text form quoted
// (base::Quote), %% a percent sign. Arguments are strings, integers,
// errors, or types with a String() member; their text form never depends
// on the conversion letter, so a mismatch cannot crash.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// The default text form of a value: strings unchanged, integers in
/// decimal, booleans as true/false, an Error by its message, anything with
/// String() by that.
inline std::string ToText(std::string_view text) { return std::string(text); }
inline std::string ToText(const char* text) { return text ? text : ""; }
inline std::string ToText(const std::string& text) { return text; }
inline std::string ToText(const Error& error) { return error.message(); }
inline std::string ToText(bool value) { return value ? "true" : "false"; }
inline std::string ToText(char value) { return {value}; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToText(T value) {
  return std::to_string(value);
}
template <typename T>
  requires requires(const T& value) {
    { value.String() } -> std::convertible_to<std::string>;
  }
std::string ToText(const T& value) {
  return value.String();
}

/// Formats with already-rendered arguments. A conversion without an
/// argument left writes "%!" and its letter, so a wrong call shows in the
/// output instead of failing.
std::string FormatTexts(std::string_view format, std::initializer_list<std::string> arguments);

template <typename... Args>
std::string Format(std::string_view format, const Args&... arguments) {
  return FormatTexts(format, {ToText(arguments)...});
}

}  // namespace base
