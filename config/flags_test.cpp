/*
 * Table-driven tests for the option parser. ParseBool and ParseUint64 are checked against accepted
 * and rejected spellings, and the holders against their fallbacks after a failed Set. FlagSet is
 * checked for registration, argument syntax, Set by name and set marks. SampleOptions registers
 * one option of each built-in kind with member values that differ from the defaults, so a test can
 * tell that registration wrote each default. ArgumentSyntax compares every bound variable and the
 * mark set after each case, which shows where parsing stopped. ListValue shows that a holder
 * defined by the program goes through the same syntax and messages.
 */
#include "config/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace config {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ParseBoolTest, ReadsTheTwelveSpellingsAndNothingElse) {
  // An empty error text marks a case that must parse to want.
  struct {
    const char* text;
    bool want;
    const char* error;
  } cases[] = {
      {"1", true, ""},
      {"t", true, ""},
      {"T", true, ""},
      {"TRUE", true, ""},
      {"true", true, ""},
      {"True", true, ""},
      {"0", false, ""},
      {"f", false, ""},
      {"F", false, ""},
      {"FALSE", false, ""},
      {"false", false, ""},
      {"False", false, ""},
      {"", false, "parse error"},
      {"yes", false, "parse error"},
      {"tRUE", false, "parse error"},
      {" true", false, "parse error"},
      {"2", false, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<bool> value = ParseBool(c.text);
    if (*c.error == '\0') {
      EXPECT_EQ(value, c.want);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().message(), c.error);
    }
  }
}

TEST(ParseUint64Test, BasesUnderscoresAndLimits) {
  // want is the value or fallback each case must give, and error is the expected message, empty
  // for success.
  struct {
    const char* text;
    std::uint64_t want;
    const char* error;
  } cases[] = {
      {"0", 0, ""},
      {"65552", 65552, ""},
      {"0x1f", 31, ""},
      {"0X1F", 31, ""},
      {"0x_1f", 31, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0_7", 7, ""},  // a bare leading 0 is octal, and "_" follows it as a digit
      {"0b101", 5, ""},
      {"0B1_01", 5, ""},
      {"1_000_000", 1000000, ""},
      {"18446744073709551615", kMax, ""},
      {"0xffffffffffffffff", kMax, ""},
      {"", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"09", 0, "parse error"},
      {"0b102", 0, "parse error"},
      {"+1", 0, "parse error"},
      {"-1", 0, "parse error"},
      {"1a", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"1.5", 0, "parse error"},
      {"1e6", 0, "parse error"},
      {"18446744073709551616", kMax, "value out of range"},
      {"0x10000000000000000", kMax, "value out of range"},
      {"99999999999999999999", kMax, "value out of range"},
      // The overflow is found while reading digits, before the rest is looked at.
      {"99999999999999999999x", kMax, "value out of range"},
      {"1__99999999999999999999", kMax, "value out of range"},
      {"x99999999999999999999", 0, "parse error"},
  };
  // Both fields are compared even on failure, which pins the fallbacks. "x99999999999999999999"
  // gives 0 because its first character is rejected before any digit could overflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Uint64Reading reading = ParseUint64(c.text);
    EXPECT_EQ(reading.value_or_fallback, c.want);
    EXPECT_EQ(reading.error.message(), c.error);
  }
}

TEST(ValueTest, FailedSetLeavesTheKindsFallback) {
  bool flag = true;
  BoolValue bool_value(&flag);
  // A failed boolean Set writes false even over a variable that was true, and String reports it.
  EXPECT_EQ(bool_value.Set("maybe").message(), "parse error");
  EXPECT_FALSE(flag);
  EXPECT_EQ(bool_value.String(), "false");

  std::uint64_t number = 42;
  Uint64Value number_value(&number);
  EXPECT_EQ(number_value.Set("abc").message(), "parse error");
  // A parse failure writes the fallback 0 over 42.
  EXPECT_EQ(number, 0u);
  // The hex text is 1 followed by sixteen zero digits, which is 2^64, one past the maximum. So the
  // variable takes UINT64_MAX and String shows its decimal form.
  EXPECT_EQ(number_value.Set("0x1_0000_0000_0000_0000").message(), "value out of range");
  EXPECT_EQ(number_value.String(), "18446744073709551615");
}

// A parser with options of each kind: booleans defaulting either way, a
// number and two texts.
struct SampleOptions {
  // Each default differs from the member's initial value below. The constructor body runs after
  // those initializers, so the registration test can only pass if registration wrote the defaults.
  SampleOptions() {
    EXPECT_TRUE(flags_.BoolVar(&q_, "q", true, "a switch that is on").ok());
    EXPECT_TRUE(flags_.BoolVar(&version_, "version", false, "a switch that is off").ok());
    EXPECT_TRUE(flags_.Uint64Var(&s_, "s", 4096, "a number").ok());
    EXPECT_TRUE(flags_.StringVar(&i_, "i", "", "a text").ok());
    EXPECT_TRUE(flags_.StringVar(&f_, "f", "", "another text").ok());
  }

  FlagSet flags_{"sample"};
  bool q_ = false;
  bool version_ = true;
  std::uint64_t s_ = 0;
  std::string i_ = "unset";
  std::string f_ = "unset";
};

// Gives each TEST_F a SampleOptions that is already registered; ArgumentSyntax builds its own per
// case instead.
class FlagSetTest : public ::testing::Test, protected SampleOptions {};

TEST_F(FlagSetTest, RegistrationStoresTheDefaultAndItsText) {
  EXPECT_TRUE(q_);
  EXPECT_FALSE(version_);
  EXPECT_EQ(s_, 4096u);
  EXPECT_EQ(i_, "");
  // default_text is the String() taken at registration: 4096 in decimal, and "true" for the
  // switch.
  EXPECT_EQ(flags_.Lookup("s")->default_text, "4096");
  EXPECT_EQ(flags_.Lookup("q")->default_text, "true");
  EXPECT_EQ(flags_.Lookup("missing"), nullptr);
  // Registration alone puts no set mark.
  EXPECT_TRUE(flags_.SetNames().empty());
}

TEST_F(FlagSetTest, ArgumentSyntax) {
  // What is left unread is seen in the options it would have set.
  struct {
    // Each case gives the arguments, the expected error text (empty for success), then the
    // expected i, f, s, q and version and the marked names.
    std::vector<std::string> args;
    std::string error;
    std::string i, f;
    std::uint64_t s;
    bool q, version;
    std::set<std::string, std::less<>> marks;
  } cases[] = {
      {{}, "", "", "", 4096, true, false, {}},
      {{"-i", "eth0"}, "", "eth0", "", 4096, true, false, {"i"}},
      {{"--i=eth0"}, "", "eth0", "", 4096, true, false, {"i"}},
      {{"-i=eth0"}, "", "eth0", "", 4096, true, false, {"i"}},
      {{"-i="}, "", "", "", 4096, true, false, {"i"}},
      {{"-i=a=b"}, "", "a=b", "", 4096, true, false, {"i"}},
      {{"-f", "-x"}, "", "", "-x", 4096, true, false, {"f"}},
      {{"-i", "eth0", "-i", "eth1"}, "", "eth1", "", 4096, true, false, {"i"}},
      {{"-s", "0x10"}, "", "", "", 16, true, false, {"s"}},
      // A boolean takes a value only after "=": the next argument ends parsing.
      {{"-version", "false", "-s", "1"}, "", "", "", 4096, true, true, {"version"}},
      {{"-q=false"}, "", "", "", 4096, false, false, {"q"}},
      {{"-q=0", "-i", "x"}, "", "x", "", 4096, false, false, {"i", "q"}},
      {{"-i", "eth0", "extra", "-s", "100"}, "", "eth0", "", 4096, true, false, {"i"}},
      {{"--", "-i", "x"}, "", "", "", 4096, true, false, {}},
      {{"-", "-i", "x"}, "", "", "", 4096, true, false, {}},
      {{"-i", "a", "--", "-s", "1"}, "", "a", "", 4096, true, false, {"i"}},
      {{"---x"}, "bad flag syntax: ---x", "", "", 4096, true, false, {}},
      {{"-=x"}, "bad flag syntax: -=x", "", "", 4096, true, false, {}},
      {{"--=x"}, "bad flag syntax: --=x", "", "", 4096, true, false, {}},
      {{"-i", "a", "-nope", "-s", "1"},
       "flag provided but not defined: -nope",
       "a",
       "",
       4096,
       true,
       false,
       {"i"}},
      {{"-nope=1"}, "flag provided but not defined: -nope", "", "", 4096, true, false, {}},
      {{"-i"}, "flag needs an argument: -i", "", "", 4096, true, false, {}},
      {{"-q=maybe"},
       "invalid boolean value \"maybe\" for -q: parse error",
       "",
       "",
       4096,
       false,
       false,
       {}},
      {{"-s", "-1"}, "invalid value \"-1\" for flag -s: parse error", "", "", 0, true, false, {}},
      {{"-s=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -s: value out of range",
       "",
       "",
       kMax,
       true,
       false,
       {}},
      {{"-s", "a\nb"},
       "invalid value \"a\\nb\" for flag -s: parse error",
       "",
       "",
       0,
       true,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh SampleOptions per case keeps one case's writes and marks from leaking into the next.
    SampleOptions fresh;
    FlagSet& flags = fresh.flags_;
    EXPECT_EQ(flags.Parse(c.args).message(), c.error);
    EXPECT_EQ(fresh.i_, c.i);
    EXPECT_EQ(fresh.f_, c.f);
    // For "-s -1" and "-s a\nb" s ends as 0, and for the overlong number as kMax. The holder's
    // fallback is written even though parsing fails.
    EXPECT_EQ(fresh.s_, c.s);
    // q is false after "-q=maybe" for the same reason: the boolean fallback.
    EXPECT_EQ(fresh.q_, c.q);
    EXPECT_EQ(fresh.version_, c.version);
    // Only accepted values leave a mark. Options set before a failure, like i in the "-nope" case,
    // keep both their value and their mark.
    EXPECT_EQ(flags.SetNames(), c.marks);
  }
}

TEST_F(FlagSetTest, SetByNameMarksOnlyOnSuccess) {
  EXPECT_EQ(flags_.Set("nope", "1").message(), "no such flag -nope");
  // This parse failure writes the fallback 0, which the next line shows, and leaves no mark.
  EXPECT_EQ(flags_.Set("s", "abc").message(), "parse error");
  EXPECT_EQ(s_, 0u);
  // The range failure writes kMax, yet still leaves no mark, as checked next.
  EXPECT_EQ(flags_.Set("s", "18446744073709551616").message(), "value out of range");
  EXPECT_FALSE(flagWasSet(flags_, "s"));

  EXPECT_TRUE(flags_.Set("s", "100").ok());
  EXPECT_EQ(s_, 100u);
  EXPECT_TRUE(flagWasSet(flags_, "s"));
  EXPECT_FALSE(flagWasSet(flags_, "i"));
  // Set changes the variable but never default_text.
  EXPECT_EQ(flags_.Lookup("s")->default_text, "4096");
}

TEST_F(FlagSetTest, RestoringSetMarksKeepsTheValues) {
  ASSERT_TRUE(flags_.Set("f", "kept").ok());
  // Saves the marks, here just f, before a source that must leave none behind.
  const FlagSet::SetMarks before = flags_.SetNames();
  // Parse stops without error at "rest", after setting i.
  ASSERT_TRUE(flags_.Parse({"-i", "eth0", "rest"}).ok());
  EXPECT_TRUE(flagWasSet(flags_, "i"));
  // Restoring puts back only f's mark. i loses its mark but keeps "eth0", since only the marks are
  // replaced.
  flags_.RestoreSetMarks(before);
  EXPECT_FALSE(flagWasSet(flags_, "i"));
  EXPECT_TRUE(flagWasSet(flags_, "f"));
  EXPECT_EQ(i_, "eth0");
}

// A holder of the program's own: a list that grows with every value.
class ListValue : public Value {
 public:
  explicit ListValue(std::vector<std::string>* items) : items_(items) {}
  // Joins the items with commas, so {"a"} gives "a" and {"a","b"} gives "a,b".
  std::string String() const override {
    std::string text;
    for (const auto& item : *items_) text += (text.empty() ? "" : ",") + item;
    return text;
  }
  base::Error Set(std::string_view text) override {
    // Rejecting empty text lets the test see a holder's own error inside Parse's message.
    if (text.empty()) return base::Error("empty item");
    items_->emplace_back(text);
    return {};
  }

 private:
  std::vector<std::string>* items_;
};

TEST(FlagSetVarTest, ProgramHolderGetsTheSameSyntaxAndMessages) {
  std::vector<std::string> items = {"a"};
  FlagSet flags("prog");
  EXPECT_TRUE(flags.Var(std::make_unique<ListValue>(&items), "item", "an item").ok());
  // Registration reads String() from the list as it stands, {"a"}.
  EXPECT_EQ(flags.Lookup("item")->default_text, "a");
  // Both the spaced form and the "=" form append, after the initial "a".
  EXPECT_TRUE(flags.Parse({"-item", "b", "-item=c"}).ok());
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b", "c"}));
  // The failed Set adds nothing to the list, and default_text keeps the text captured at
  // registration.
  EXPECT_EQ(flags.Parse({"-item="}).message(), "invalid value \"\" for flag -item: empty item");
  EXPECT_EQ(flags.Lookup("item")->default_text, "a");
}

TEST(FlagSetVarTest, RegistrationMisuseFailsAndRegistersNothing) {
  bool variable = false;
  FlagSet flags("prog");
  ASSERT_TRUE(flags.BoolVar(&variable, "x", false, "first").ok());
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"x", "prog option redefined: x"},
      {"-y", "option \"-y\" begins with -"},
      {"a=b", "option \"a=b\" contains ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failing BoolVar still writes true into variable first, because the default is stored
    // before Var checks the name.
    EXPECT_EQ(flags.BoolVar(&variable, c.name, true, "second").message(), c.want);
  }
  // None of the failing calls added or replaced an option: one remains, with its first usage.
  EXPECT_EQ(flags.Flags().size(), 1u);
  EXPECT_EQ(flags.Lookup("x")->usage, "first");
}

}  // namespace
}  // namespace config
