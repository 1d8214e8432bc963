/*
 * Tests the JSON path of configuration files: jsonNumberText renders numbers, decodeOptionValues
 * turns a document into a map of option name to text, readJsonBuffer applies that map to a
 * FlagSet, and readFile opens a path and ends in the same decoding and applying errors. Values go
 * only to options that lack the set mark, and applying one gives it the mark, so the first source
 * to reach an option keeps it. Each failure is checked by its exact message text.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "testing/temp_dir.h"

namespace config {
namespace {

using Values = std::map<std::string, std::string>;

TEST(JsonNumberTextTest, ShortestDigitsPlainOrExponentForm) {
  struct {
    double number;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-5, "-5"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {999999, "999999"},
      {123456, "123456"},
      {123456.7, "123456.7"},
      {1000000, "1e+06"},
      {1048576, "1.048576e+06"},
      {1234567.5, "1.2345675e+06"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {-0.00001, "-1e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {static_cast<double>(std::numeric_limits<std::uint64_t>::max()), "1.8446744073709552e+19"},
  };
  for (const auto& c : cases) {
    // Labels a failure with the expected text, since the case table has no names.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonNumberText(c.number), c.want);
  }
}

// Each JSON kind becomes the text an option holder would be given. Strings lose their quotes and
// escapes, true, false and null become those words, numbers go through jsonNumberText, and arrays
// and objects are rewritten as compact JSON. A null document, padded or not, gives an empty map
// like {}. Numbers lose their integer form, so 1000000 becomes 1e+06 while the string "1000000"
// keeps its digits. A byte that is not valid UTF-8 becomes the UTF-8 replacement character, while
// valid multi-byte text passes through unchanged.
TEST(DecodeOptionValuesTest, ValuesBecomeText) {
  struct {
    std::string json;
    Values want;
  } cases[] = {
      {"null", {}},
      {" \n null \t", {}},
      {"{}", {}},
      {R"({"i":"eth0","q":false,"p":true})", {{"i", "eth0"}, {"q", "false"}, {"p", "true"}}},
      {R"({"s":1000000,"B":999999,"x":"1000000"})",
       {{"s", "1e+06"}, {"B", "999999"}, {"x", "1000000"}}},
      {R"({"s":18446744073709551615,"t":-3,"u":0.5})",
       {{"s", "1.8446744073709552e+19"}, {"t", "-3"}, {"u", "0.5"}}},
      {R"({"i":"a","i":"b"})", {{"i", "b"}}},  // the last of a repeated key
      {R"({"n":null,"a":[1,"x"],"o":{"k":true}})",
       {{"n", "null"}, {"a", R"([1,"x"])"}, {"o", R"({"k":true})"}}},
      {R"({"f":"tcp \u0026\u0026 port 80\n"})", {{"f", "tcp && port 80\n"}}},
      {"{\"i\":\"a\xff"
       "b\"}",
       {{"i",
         "a\xef\xbf\xbd"
         "b"}}},
      {"{\"i\":\"caf\xc3\xa9\"}", {{"i", "caf\xc3\xa9"}}},
      {R"({"i":"[[[[{{{{"})", {{"i", "[[[[{{{{"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto values = decodeOptionValues(c.json);
    // ASSERT rather than EXPECT, so an error result is never dereferenced on the next line; the
    // streamed message shows why decoding failed.
    ASSERT_TRUE(values.has_value()) << values.error().message();
    EXPECT_EQ(*values, c.want);
  }
}

// Any input that ends early, even inside a literal such as tru, gives one fixed message. Other
// syntax errors carry "invalid JSON: " and the parser's own text with line and column. An exponent
// past the double range is an overflow. A valid document that is neither an object nor null names
// its JSON kind.
TEST(DecodeOptionValuesTest, BadDocumentsFailWithTheirReason) {
  struct {
    std::string json;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"i":)", "unexpected end of JSON input"},
      {R"({"i":"eth)", "unexpected end of JSON input"},
      {R"({"i":tru)", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"{x}",
       "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - "
       "invalid literal; last read: '{x'; expected string literal"},
      {R"({"i":1}x)",
       "invalid JSON: parse error at line 1, column 8: syntax error while parsing value - "
       "invalid literal; last read: '1}x'; expected end of input"},
      {"{\"i\":\"a\nb\"}",
       "invalid JSON: parse error at line 2, column 0: syntax error while parsing value - "
       "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n; "
       "last read: '\"a<U+000A>'"},
      {R"({"s":1e400})", "invalid JSON: number overflow parsing '1e400'"},
      {"[]", "JSON value is array, want an object of options"},
      {R"("eth0")", "JSON value is string, want an object of options"},
      {"12", "JSON value is number, want an object of options"},
      {"true", "JSON value is boolean, want an object of options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto values = decodeOptionValues(c.json);
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error().message(), c.want);
  }
}

// 100000 unclosed brackets fail with the depth message rather than the end-of-input one, and a
// value 2000 deep fails the same way. With the enclosing object, 999 arrays make exactly 1000
// levels, the deepest still accepted.
TEST(DecodeOptionValuesTest, HostileNestingIsRefusedNotRecursedInto) {
  const std::string deep_array(100000, '[');
  const std::string deep_value = R"({"i":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  for (const std::string& json : {deep_array, deep_value}) {
    const auto values = decodeOptionValues(json);
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error().message(), "invalid JSON: nested deeper than 1000 levels");
  }

  // At the limit the nested value is still turned into text.
  const std::string at_limit = R"({"i":)" + std::string(999, '[') + std::string(999, ']') + "}";
  const auto values = decodeOptionValues(at_limit);
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ(values->at("i"), std::string(999, '[') + std::string(999, ']'));
}

// The options a configuration file may set, with one already set by a
// source of higher precedence.
class ReadJsonBufferTest : public ::testing::Test {
 protected:
  // Registers five options of three kinds. The defaults 65552 and true differ from the fields'
  // initial values, so a test can tell a default from a value that was applied or reset.
  ReadJsonBufferTest() {
    EXPECT_TRUE(flags_.StringVar(&config_file_, "config-file", "", "").ok());
    EXPECT_TRUE(flags_.StringVar(&i_, "i", "", "").ok());
    EXPECT_TRUE(flags_.StringVar(&f_, "f", "", "").ok());
    EXPECT_TRUE(flags_.Uint64Var(&s_, "s", 65552, "").ok());
    EXPECT_TRUE(flags_.BoolVar(&q_, "q", true, "").ok());
  }

  // The fields below are written by flags_ through the pointers given at registration.
  FlagSet flags_{"sample"};
  std::string config_file_, i_, f_;
  std::uint64_t s_ = 0;
  bool q_ = false;
};

// Option i gets the set mark first, so the buffer's eth1 is dropped. Keys are matched exactly:
// unknown and CONFIG-FILE name no option and are skipped without error, leaving config_file_
// empty. "F" is accepted as false for the bool, and filled options gain the set mark.
TEST_F(ReadJsonBufferTest, FillsOnlyOptionsWithoutTheSetMark) {
  ASSERT_TRUE(flags_.Set("i", "eth0").ok());
  EXPECT_TRUE(
      readJsonBuffer(flags_,
                     R"({"i":"eth1","f":"tcp","s":1500,"q":"F","unknown":1,"CONFIG-FILE":"x"})")
          .ok());
  EXPECT_EQ(i_, "eth0");
  EXPECT_EQ(f_, "tcp");
  EXPECT_EQ(s_, 1500u);
  EXPECT_FALSE(q_);
  EXPECT_EQ(config_file_, "");
  EXPECT_TRUE(flagWasSet(flags_, "f"));

  // A second file cannot override the first: its keys now bear the mark.
  EXPECT_TRUE(readJsonBuffer(flags_, R"({"f":"udp","s":1})").ok());
  EXPECT_EQ(f_, "tcp");
  EXPECT_EQ(s_, 1500u);
}

TEST_F(ReadJsonBufferTest, HolderErrorStopsAndKeepsWhatWasApplied) {
  // Keys are applied in byte order: "f" before "s", "s" before "z".
  EXPECT_EQ(readJsonBuffer(flags_, R"({"f":"tcp","s":1000000,"z":1})").message(), "parse error");
  EXPECT_EQ(f_, "tcp");
  // The failed Set leaves the holder at 0, not its default 65552, and without the set mark, so a
  // later buffer may still fill it.
  EXPECT_EQ(s_, 0u);
  EXPECT_FALSE(flagWasSet(flags_, "s"));
  EXPECT_EQ(readJsonBuffer(flags_, R"({"s":"1000000"})").message(), "");
  EXPECT_EQ(s_, 1000000u);
  // "yes" is not a form the bool holder accepts.
  EXPECT_EQ(readJsonBuffer(flags_, R"({"q":"yes"})").message(), "parse error");
  // An empty buffer fails with the decoding error, not a holder error.
  EXPECT_EQ(readJsonBuffer(flags_, "").message(), "unexpected end of JSON input");
}

// Whether a key names an option is the option set's answer, not something
// read from an error's text: a holder of the program's own may say anything.
TEST(ReadJsonBufferOwnHolderTest, AHolderErrorThatMentionsUnknownFlagsStillStops) {
  // A holder whose Set always fails, with text that could pass for an unknown-key error. "r" sorts
  // before "unknown", so its error comes first and must be returned.
  struct Refusing final : Value {
    std::string String() const override { return ""; }
    base::Error Set(std::string_view) override { return base::Error("no such flag here"); }
  };
  FlagSet flags("sample");
  EXPECT_TRUE(flags.Var(std::make_unique<Refusing>(), "r", "").ok());
  EXPECT_EQ(readJsonBuffer(flags, R"({"r":"x","unknown":"y"})").message(), "no such flag here");
}

// Adds a temporary directory. dir_ is declared after temp_, so it is initialised from a directory
// that already exists.
class ReadFileTest : public ReadJsonBufferTest {
 protected:
  test_support::TempDir temp_;
  const std::string dir_ = temp_.Path();
};

TEST_F(ReadFileTest, AppliesTheFile) {
  // The holder takes "0x10" as hexadecimal 16. An empty file does exist, so even without
  // strictness its empty content fails to decode.
  EXPECT_TRUE(readFile(flags_, temp_.Write("a.json", R"({"i":"eth1","s":"0x10"})"), true).ok());
  EXPECT_EQ(i_, "eth1");
  EXPECT_EQ(s_, 16u);
  EXPECT_EQ(readFile(flags_, temp_.Write("empty.json", ""), false).message(),
            "unexpected end of JSON input");
}

// Strictness decides only what a missing file does. Paths are used as given, not trimmed: an empty
// path and one with a leading space show verbatim in the message. A path through a plain file
// fails with the system's not-a-directory reason.
TEST_F(ReadFileTest, MissingFileFailsOnlyWhenStrict) {
  const std::string missing = dir_ + "/missing.json";
  EXPECT_TRUE(readFile(flags_, missing, false).ok());
  EXPECT_EQ(readFile(flags_, missing, true).message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(readFile(flags_, "", true).message(), "open : no such file or directory");
  EXPECT_EQ(readFile(flags_, " " + missing, true).message(),
            "open  " + missing + ": no such file or directory");
  const std::string not_dir = temp_.Write("plain", "{}") + "/x.json";
  EXPECT_EQ(readFile(flags_, not_dir, true).message(), "open " + not_dir + ": not a directory");
}

TEST_F(ReadFileTest, UnreadablePermissionsGiveTheSystemReason) {
  const std::string path = temp_.Write("locked.json", "{}");
  // Mode 0 makes open fail with a permission error for any user but root.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string want = "open " + path + ": permission denied";
  // Root reads any file, so the check runs in a child that gives root up.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        const std::string got = readFile(flags_, path, true).message();
        std::fprintf(stderr, "got: %s\n", got.c_str());
        std::_Exit(got == want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "got: ");
}

TEST_F(ReadFileTest, DirectoryIsSkippedEvenWhenStrict) {
  // A directory is passed over with success rather than reported, even when strict.
  EXPECT_TRUE(readFile(flags_, dir_, true).ok());
}

TEST_F(ReadFileTest, FileUpToTheLimitIsReadWholeAndALargerOneRefused) {
  constexpr std::size_t kLimit = 16 << 20;
  // The file is exactly kLimit = 16 << 20 = 16777216 bytes: the wrapper {"f":""} is 8 bytes, so
  // the value holds 16777208 x characters.
  const std::string value(kLimit - std::string(R"({"f":""})").size(), 'x');
  const std::string at_limit = temp_.Write("limit.json", R"({"f":")" + value + R"("})");
  EXPECT_TRUE(readFile(flags_, at_limit, true).ok());
  EXPECT_EQ(f_.size(), value.size());

  // Refused whether strict or not: the file is there, it is just too big.
  const std::string over = temp_.Write("over.json", R"({"i":")" + value + R"(x"})");
  EXPECT_EQ(readFile(flags_, over, false).message(),
            "read " + over + ": larger than 16777216 bytes");
  // Nothing from the oversized file is applied.
  EXPECT_EQ(i_, "");
}

// A character device is refused at open, whatever strictness says. A FIFO that no process writes
// to gives empty content, so the failure is the decoding one, neither a hang nor an open error.
TEST_F(ReadFileTest, DeviceIsNotReadAndAFifoWithoutWriterReadsAsEmpty) {
  EXPECT_EQ(readFile(flags_, "/dev/zero", false).message(),
            "open /dev/zero: not a regular file or a pipe");
  const std::string fifo = temp_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readFile(flags_, fifo, true).message(), "unexpected end of JSON input");
}

// The write end is closed after writing, so the reader sees end of input. The short content fits
// the pipe's buffer, so the write does not block with no reader running. The pipe is reached
// through its /proc/self/fd path, as a shell's process substitution would give it.
TEST_F(ReadFileTest, PipeIsReadToItsEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string content = R"({"i":"eth2"})";
  ASSERT_EQ(::write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(ends[1]);
  EXPECT_TRUE(readFile(flags_, "/proc/self/fd/" + std::to_string(ends[0]), true).ok());
  close(ends[0]);
  EXPECT_EQ(i_, "eth2");
}

}  // namespace
}  // namespace config
