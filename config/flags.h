// The command-line option parser under config::Config: named options bound
// to program variables through value holders, the argument-list syntax, and
// the set marks that tell which options a source has already given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

/// Error texts of the built-in value kinds; they reach the user unchanged.
inline constexpr std::string_view kParseError = "parse error";
inline constexpr std::string_view kRangeError = "value out of range";

/// Reads "1", "t", "T", "TRUE", "true", "True" and the matching false
/// spellings. Anything else fails with "parse error".
base::Result<bool> ParseBool(std::string_view text);

/// What reading an unsigned number gives. A failed reading still names the
/// value its variable takes: the kind's fallback, which depends on why it
/// failed.
struct Uint64Reading {
  std::uint64_t value_or_fallback = 0;
  base::Error error;
};

/// Reads an unsigned 64-bit number: decimal, or 0x/0o/0b (either case) or a
/// bare leading 0 for octal; single underscores between digits or after the
/// prefix; no sign. Not a number falls back to 0 with "parse error"; too
/// large falls back to UINT64_MAX with "value out of range", as soon as the
/// digits overflow.
Uint64Reading ParseUint64(std::string_view text);

/// Binds an option to a variable of the program: gives the variable's text
/// form and sets it from text.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  /// Sets the variable; on failure the variable holds the kind's fallback.
  virtual base::Error Set(std::string_view text) = 0;
  /// A boolean option takes a value only in the -name=value form.
  virtual bool IsBoolFlag() const { return false; }
};

class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* variable) : variable_(variable) {}
  std::string String() const override;
  base::Error Set(std::string_view text) override;
  bool IsBoolFlag() const override { return true; }

 private:
  bool* variable_;
};

class Uint64Value final : public Value {
 public:
  explicit Uint64Value(std::uint64_t* variable) : variable_(variable) {}
  std::string String() const override;
  base::Error Set(std::string_view text) override;

 private:
  std::uint64_t* variable_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string* variable) : variable_(variable) {}
  std::string String() const override { return *variable_; }
  base::Error Set(std::string_view text) override;

 private:
  std::string* variable_;
};

/// One registered option. default_text is the holder's text form at
/// registration and never changes afterwards.
struct Flag {
  std::string name;
  std::string usage;
  std::unique_ptr<Value> value;
  std::string default_text;
};

/// A registry of options and the parser of argument lists. It never prints
/// and never exits: every failure comes back as an error. Not thread-safe;
/// the variables bound to it must outlive it.
class FlagSet {
 public:
  using SetMarks = std::set<std::string, std::less<>>;

  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  /// Registers an option. A name registered before fails with "<set name>
  /// option redefined: <name>", one that begins with "-" or holds "=" with
  /// "option <quoted name> begins with -" or "... contains ="; nothing is
  /// registered then.
  base::Error Var(std::unique_ptr<Value> value, std::string name, std::string usage);
  /// These first store the default in the variable, then register it.
  base::Error BoolVar(bool* variable, std::string name, bool default_value, std::string usage);
  base::Error Uint64Var(std::uint64_t* variable, std::string name, std::uint64_t default_value,
                        std::string usage);
  base::Error StringVar(std::string* variable, std::string name, std::string default_value,
                        std::string usage);

  /// The option of that name, or null.
  const Flag* Lookup(std::string_view name) const;

  /// Sets an option by name: "no such flag -<name>" when none is
  /// registered, otherwise the holder's error unchanged. Only success puts
  /// the set mark.
  base::Error Set(std::string_view name, std::string_view text);

  /// Reads options from the front of the argument list until the first
  /// non-option, "-" or "--" (which is consumed), or the first failure.
  /// What follows is left unread.
  base::Error Parse(const std::vector<std::string>& arguments);

  /// The names of the options that bear the set mark, in byte order.
  const SetMarks& SetNames() const { return set_marks_; }
  /// Puts back marks saved from SetNames, for the sources that must not
  /// leave marks behind. The values stay as those sources left them.
  void RestoreSetMarks(SetMarks saved) { set_marks_ = std::move(saved); }

  /// Every registered option, in ascending byte order of names.
  const std::map<std::string, Flag, std::less<>>& Flags() const { return flags_; }

 private:
  /// Reads the option at args[next], moving next past what it used; false
  /// when the options are over.
  base::Result<bool> parseOne(const std::vector<std::string>& args, std::size_t& next);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  SetMarks set_marks_;
};

/// Whether the option of that name bears the set mark.
bool flagWasSet(const FlagSet& flags, std::string_view name);

/// Fails with "option -<name> from <origin> holds a NUL byte" when the
/// value holds one. libpcap and the C library read a value only up to its
/// first NUL, so the rest (the second half of a filter) would be dropped
/// without a word while the log showed all of it. JSON files and the
/// parameter store can carry a NUL; the command line and environment cannot.
base::Error refuseNulValue(std::string_view name, std::string_view text, std::string_view origin);

}  // namespace config
