/*
 * Checks the exact output of encodeJsonString, usageText, flagSpec and marshal against literal
 * expected strings. A fixture registers string flags on a FlagSet named "prog". The cases cover
 * escaping, invalid UTF-8, column alignment, hidden options and the trailing newline that marshal
 * drops.
 */
#include "config/usage.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(EncodeJsonStringTest, EscapesOnlyWhatJsonNeeds) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\b\f\v\x1f", 6), R"("\u0000\u0001\u0008\u000c\u000b\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("<a href=\"x\">&amp;</a>")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                  // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},        // overlong form, one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& c : cases) {
    // Labels any failure with the expected literal, so the failing case can be told apart.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encodeJsonString(c.in), c.want);
  }
}

class UsageTextTest : public ::testing::Test {
 protected:
  // Each flag gets its own heap string, so the pointer given to StringVar stays valid when values_
  // grows.
  void add(const std::string& name, const std::string& default_value, const std::string& usage) {
    values_.push_back(std::make_unique<std::string>());
    EXPECT_TRUE(flags_.StringVar(values_.back().get(), name, default_value, usage).ok());
  }

  FlagSet flags_{"prog"};
  std::vector<std::unique_ptr<std::string>> values_;
  // The synopsis is empty, hence the first line "prog is ".
  ProgramIdentity identity_{"prog", "1.0", "", ""};
};

TEST_F(UsageTextTest, UsageMovesToTheNextLineBeyondThirtyBytes) {
  // "  -" + name + "=" + `""`: 24 letters make exactly 30 bytes, 25 make 31.
  add(std::string(24, 'a'), "", "fits");
  // 3 + 25 + 1 + 2 = 31 bytes, one past the column, so its usage moves to the next line.
  add(std::string(25, 'b'), "", "moves");
  // "café" is 7 bytes but 6 characters in the quoted default, so the padding is one space longer
  // than a byte count would give.
  add("c", "caf\xc3\xa9", "padded by characters");
  // A 28-letter name is wider than the 27-character name column, so only one space follows it. The
  // default "x\ny" shows the newline escaped as \n in both sections.
  add(std::string(28, 'd'), "x\ny", "long name");
  const std::string want =
      "prog is \n"
      "\n"
      "  -aaaaaaaaaaaaaaaaaaaaaaaa=\"\" fits\n"
      "  -bbbbbbbbbbbbbbbbbbbbbbbbb=\"\"\n"
      "                               moves\n"
      "  -c=\"caf\xc3\xa9\"                    padded by characters\n"
      "  -dddddddddddddddddddddddddddd=\"x\\ny\"\n"
      "                               long name\n"
      "\n"
      "  Flag                         Current value\n"
      "--------------------------------------------\n"
      "  -aaaaaaaaaaaaaaaaaaaaaaaa    \"\"\n"
      "  -bbbbbbbbbbbbbbbbbbbbbbbbb   \"\"\n"
      "  -c                           \"caf\xc3\xa9\"\n"
      "  -dddddddddddddddddddddddddddd \"x\\ny\"\n";
  EXPECT_EQ(usageText(identity_, flags_, Listing({})), want);
}

TEST_F(UsageTextTest, HiddenOptionsAreLeftOut) {
  add("shown", "", "s");
  add("secret", "", "t");
  // Hiding a name that was never registered is accepted and changes nothing.
  const std::vector<std::string> hidden = {"secret", "never-registered"};
  EXPECT_EQ(usageText(identity_, flags_, Listing(hidden)).find("secret"), std::string::npos);
  EXPECT_NE(usageText(identity_, flags_, Listing(hidden)).find("-shown=\"\""), std::string::npos);
  // The empty synopsis is left out of the document.
  EXPECT_EQ(marshal(identity_, flags_, Listing(hidden)),
            R"({"name":"prog","version":"1.0","buildVersion":"","options":[)"
            R"({"name":"shown","description":"s","default":""}]})"
            "\n");
}

TEST_F(UsageTextTest, FlagSpecEndsInANewlineThatTheDocumentDrops) {
  // The HTML characters < > & stay unescaped; only the quotes are escaped.
  add("f", "a<b>&c", "filter \"expr\"");
  EXPECT_EQ(flagSpec{flags_.Lookup("f")}.MarshalJSON(),
            R"({"name":"f","description":"filter \"expr\"","default":"a<b>&c"})"
            "\n");
  identity_.synopsis = "does things";
  identity_.build_version = "#Built today";
  // A non-empty synopsis now appears, placed between version and buildVersion.
  EXPECT_EQ(marshal(identity_, flags_, Listing({})),
            R"({"name":"prog","version":"1.0","synopsis":"does things",)"
            R"("buildVersion":"#Built today","options":[)"
            R"({"name":"f","description":"filter \"expr\"","default":"a<b>&c"}]})"
            "\n");
}

}  // namespace
}  // namespace config
