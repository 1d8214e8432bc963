#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteTest, EscapesExactlyWhatCannotShowAsItself) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"eth0", R"("eth0")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"r-x------", R"("r-x------")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII stays
      {"\xc2\xa0", R"("\u00a0")"},                                  // no-break space
      {"\xc2\xad", R"("\u00ad")"},                                  // soft hyphen, a format char
      {"\xe2\x80\xa8", R"("\u2028")"},                              // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                      // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                 // emoji is printable
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                         // a real U+FFFD
      {"\xff", R"("\xff")"},                                        // invalid byte
      {"\xc3", R"("\xc3")"},                                        // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                                // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                        // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},                // above U+10FFFF
      {"a\xffz", R"("a\xffz")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteTest, PrintableClassesFollowUnicodeCategories) {
  EXPECT_TRUE(IsPrintable(U' '));
  EXPECT_TRUE(IsPrintable(U'~'));
  EXPECT_FALSE(IsPrintable(U'\t'));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_FALSE(IsPrintable(0x3000));  // ideographic space: a space, not ASCII
  EXPECT_TRUE(IsPrintable(0x4E2D));
  EXPECT_FALSE(IsPrintable(0xE000));  // private use
  EXPECT_FALSE(IsPrintable(0x10FFFF));
}

TEST(OneLine, LineBreaksBecomeSpacesAndControlsEscapes) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"plain text, caf\xC3\xA9 \xE2\x9C\x93 \"quoted\" back\\slash",
       "plain text, caf\xC3\xA9 \xE2\x9C\x93 \"quoted\" back\\slash"},
      {"a\nb\r\nc\td", "a b  c d"},
      {std::string("nul\0bel\a esc\x1b[31m del\x7f", 22), "nul\\x00bel\\x07 esc\\x1b[31m del\\x7f"},
      {"c1 \xC2\x9B"
       "1m, override \xE2\x80\xAE",
       "c1 \\u009b1m, override \\u202e"},
      {"bad \xFF\xC3 bytes", "bad \\xff\\xc3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OneLine(c.text), c.want);
  }
}

TEST(WithoutUserinfo, EveryUrlLosesItsUserNameAndPasswordAndNothingElse) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Unsupported proxy scheme for 'htpp://user:PASSWORD@host:3128'",
       "Unsupported proxy scheme for 'htpp://host:3128'"},
      {"at http://u:p@127.0.0.1:9/latest/api/token: refused (and https://k@h/x)",
       "at http://127.0.0.1:9/latest/api/token: refused (and https://h/x)"},
      {"URL \"http://us%40er:pa/ss@[::1]:80/\" is bad", "URL \"http://[::1]:80/\" is bad"},
      {"a://x@b://y@c d://e", "a://c d://e"},
      {"no URL: me@example.com, ://@", "no URL: me@example.com, ://"},
      {"http://host:3128/path", "http://host:3128/path"},
      {"http://u:p@h\nnext@line", "http://h\nnext@line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WithoutUserinfo(c.text), c.want);
  }
}

// The encoder's bytes at the edges of each sequence length, and DecodeRune
// reading them back whole.
TEST(AppendUtf8, EncodesEachLengthAndDecodesBack) {
  const struct {
    char32_t code_point;
    std::string want;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    std::string out = "x";
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.want);
    const DecodedRune rune = DecodeRune(c.want);
    EXPECT_EQ(rune.code_point, c.code_point);
    EXPECT_EQ(rune.width, c.want.size());
  }
}
}  // namespace
}  // namespace base
