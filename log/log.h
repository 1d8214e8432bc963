// Levelled log lines on standard error, written by one process-wide logger
// that every thread may use, and the fatal operations that end the process.
// Standard output is never written: the capture stream owns it.
#pragma once

#include <concepts>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/format.h"

namespace logging {

/// Log levels. A line is written when the process-wide level is at least
/// the line's level. SOURCE is never a line's level: asking for it sets
/// DEBUG and turns source positions on.
enum LogLevel : int {
  DISABLED = 0,
  FATAL = 1,
  ERROR = 2,
  WARN = 3,
  INFO = 4,
  VERBOSE = 5,
  DEBUG = 6,
  SOURCE = 7,
};

/// The level's name ("DISABLED" ... "SOURCE"); "LogLevel(n)" outside 0 to 7.
std::string String(LogLevel level);
/// Lets base::Format and the print operations render a level by its name.
inline std::string ToText(LogLevel level) { return String(level); }

/// Sets the process-wide level. Values below 0 become 0, above 7 become 7;
/// 7 stores DEBUG and turns source positions on, any other value turns
/// them off. Safe to call from any thread.
void SetLevel(int level);

/// The process-wide level, between 0 and 6 once SetLevel has run.
LogLevel GetLevel();

/// Writes whole lines to one descriptor: prefix, local date and time, the
/// caller's source position when switched on, then the tagged text. Each
/// line leaves in one write call under the logger's lock, so lines of
/// different threads never interleave. Write errors are dropped.
class Logger {
 public:
  explicit Logger(int descriptor) : descriptor_(descriptor) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Text put at the start of every line; empty at first.
  void SetPrefix(std::string prefix);
  /// Where lines go; standard error for SharedLogger. Tests point it at a
  /// pipe or a file. The descriptor stays the caller's.
  void SetDescriptor(int descriptor);
  /// Whether lines carry "file.cpp:123: " of the logging statement.
  void SetSourcePositions(bool on);

  /// Writes one line; a newline is added unless the text ends in one.
  /// Anything else in the text that would break the line, or steer a
  /// terminal, is written as base::OneLine makes it, and the user name and
  /// password of any URL in it are left out (base::WithoutUserinfo).
  void Output(std::string_view tagged, const std::source_location& where);

 private:
  std::mutex mutex_;
  int descriptor_;
  std::string prefix_;
  bool source_positions_ = false;
};

/// The process-wide logger on standard error. Never destroyed, so threads
/// may still log while the process exits.
Logger& SharedLogger();

namespace internal {

bool Enabled(LogLevel level);
/// Tags the text with the level (and the pid at INFO and above) and hands
/// it to SharedLogger.
void Write(LogLevel level, std::string_view text, const std::source_location& where);
/// Writes the FATAL line when enabled, then _exit(1).
[[noreturn]] void Die(std::string_view text, const std::source_location& where);

template <typename T>
inline constexpr bool kIsString = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
std::string Render(const T& value) {
  using base::ToText;
  return ToText(value);
}

/// The first operand of a print operation. Converting to it at the call
/// site is what records the calling statement's position; the value is
/// only rendered when the line is actually written.
class Operand {
 public:
  template <typename T>
  Operand(const T& value, std::source_location where = std::source_location::current())
      : value_(&value),
        render_([](const void* v) { return Render(*static_cast<const T*>(v)); }),
        is_string_(kIsString<T>),
        where_(where) {}

  std::string Text() const { return render_(value_); }
  bool IsString() const { return is_string_; }
  const std::source_location& Where() const { return where_; }

 private:
  const void* value_;
  std::string (*render_)(const void*);
  bool is_string_;
  std::source_location where_;
};

/// A format string that records the calling statement's position.
struct FormatAt {
  template <typename S>
    requires std::convertible_to<const S&, std::string_view>
  FormatAt(const S& text, std::source_location at = std::source_location::current())
      : format(text), where(at) {}

  std::string_view format;
  std::source_location where;
};

/// Operands joined by blanks, with a newline after the last.
template <typename... Rest>
std::string Joined(const Operand& first, const Rest&... rest) {
  std::string text = first.Text();
  ((text += ' ', text += Render(rest)), ...);
  text += '\n';
  return text;
}

/// Operands concatenated; a blank only between two operands that are both
/// not strings.
template <typename... Rest>
std::string Concatenated(const Operand& first, const Rest&... rest) {
  std::string text = first.Text();
  bool previous_is_string = first.IsString();
  [[maybe_unused]] auto append = [&]<typename T>(const T& value) {
    if (!previous_is_string && !kIsString<T>) text += ' ';
    text += Render(value);
    previous_is_string = kIsString<T>;
  };
  (append(rest), ...);
  return text;
}

}  // namespace internal

/// WARN: the operands joined by blanks, then a newline.
inline void Warnln(std::source_location where = std::source_location::current()) {
  if (internal::Enabled(WARN)) internal::Write(WARN, "\n", where);
}
template <typename... Rest>
void Warnln(internal::Operand first, const Rest&... rest) {
  if (internal::Enabled(WARN))
    internal::Write(WARN, internal::Joined(first, rest...), first.Where());
}

/// INFO: the format (base::Format conversions) applied to the arguments.
template <typename... Args>
void Printf(internal::FormatAt format, const Args&... arguments) {
  if (internal::Enabled(INFO)) {
    internal::Write(INFO, base::Format(format.format, arguments...), format.where);
  }
}

/// INFO: the operands joined by blanks, then a newline.
inline void Println(std::source_location where = std::source_location::current()) {
  if (internal::Enabled(INFO)) internal::Write(INFO, "\n", where);
}
template <typename... Rest>
void Println(internal::Operand first, const Rest&... rest) {
  if (internal::Enabled(INFO))
    internal::Write(INFO, internal::Joined(first, rest...), first.Where());
}

/// The fatal operations write a FATAL line (nothing at level DISABLED) and
/// end the process at once with status 1: no destructor, atexit handler or
/// stdio flush of the caller runs.
///
/// Fatal: the operands concatenated, a blank only between two non-strings.
[[noreturn]] inline void Fatal(std::source_location where = std::source_location::current()) {
  internal::Die("", where);
}
template <typename... Rest>
[[noreturn]] void Fatal(internal::Operand first, const Rest&... rest) {
  internal::Die(internal::Enabled(FATAL) ? internal::Concatenated(first, rest...) : "",
                first.Where());
}

/// Fatalf: the format applied to the arguments.
template <typename... Args>
[[noreturn]] void Fatalf(internal::FormatAt format, const Args&... arguments) {
  internal::Die(internal::Enabled(FATAL) ? base::Format(format.format, arguments...) : "",
                format.where);
}

/// Fatalln: the operands joined by blanks, then a newline.
[[noreturn]] inline void Fatalln(std::source_location where = std::source_location::current()) {
  internal::Die("\n", where);
}
template <typename... Rest>
[[noreturn]] void Fatalln(internal::Operand first, const Rest&... rest) {
  internal::Die(internal::Enabled(FATAL) ? internal::Joined(first, rest...) : "", first.Where());
}

}  // namespace logging
