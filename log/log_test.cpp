/*
 * Tests for the logging functions. The death tests run each fatal call in a forked child and match
 * its standard error against a regular expression. LogTest points the shared logger at an
 * in-memory file and uses Take to read back what each call wrote. It then compares the lines after
 * WithoutStamps has dropped the date and WithPid has filled in this process's pid. TearDown puts
 * the descriptor, prefix and level back, so later tests start from the same shared state.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace logging {
namespace {

// Matches the 20-character date-and-time field, from the four-digit year down to the seconds,
// together with its trailing blank.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string Pid() { return std::to_string(getpid()); }

// Replaces each "P" in a wanted tag by this process's pid.
std::string WithPid(std::string text) {
  // After a replacement, the search resumes at the inserted pid, so the same tag is never matched
  // again. For example, "x pid[P] y" with pid 123 matches at 2, index 6 becomes "123", and the
  // next search from 6 finds nothing.
  for (auto at = text.find("pid[P]"); at != std::string::npos; at = text.find("pid[P]", at)) {
    text.replace(at + 4, 1, Pid());
    at += 4;
  }
  return text;
}

// Splits written lines and drops each line's date and time; a line without
// a well-formed stamp is kept whole, so the comparison shows it.
std::vector<std::string> WithoutStamps(const std::string& written) {
  static const std::regex stamp(kStamp);
  constexpr std::size_t kStampSize = 20;  // "YYYY/MM/DD HH:MM:SS "
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < written.size()) {
    auto end = written.find('\n', start);
    // Ending one past the newline keeps each line's own '\n' in the line. A last fragment with no
    // newline runs to the end of the text.
    end = end == std::string::npos ? written.size() : end + 1;
    std::string line = written.substr(start, end - start);
    if (line.size() >= kStampSize && std::regex_match(line.substr(0, kStampSize), stamp)) {
      // Only a stamp at the very start is removed. A prefix ahead of it stops the match, and the
      // line then stays whole.
      line.erase(0, kStampSize);
    }
    lines.push_back(line);
    start = end;
  }
  return lines;
}

// The fatal operations are checked in forked children, on the logger's
// default destination, standard error.
using LogDeathTest = ::testing::Test;

struct Marker {
  // The text reaches standard error only if the destructor actually runs. The (void)! discards
  // write's unused result without a warning.
  ~Marker() { (void)!write(STDERR_FILENO, "destructor ran\n", 15); }
};
void AtExitMarker() { (void)!write(STDERR_FILENO, "atexit ran\n", 11); }

// Each case runs in its own child, so a SetPrefix or SetLevel inside a statement changes only that
// child's logger and never the later cases.
TEST_F(LogDeathTest, FatalWritesOneLineAndExitsWithStatusOne) {
  const std::string tag = R"(\[FATAL\] pid\[[0-9]+\] )";
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  struct {
    const char* name;
    std::function<void()> statement;
    std::string stderrRegex;
  } cases[] = {
      {"Fatalf formats",
       [] { Fatalf("CustomPcapOpenLive(%s) failed: %s", "eth9", base::Error("boom")); },
       "^" + stamp + tag + R"(CustomPcapOpenLive\(eth9\) failed: boom)" + "\n$"},
      {"Fatal puts blanks only between non-strings",
       [] { Fatal("a", 1, 2, "b", base::Error("e"), 3, std::string("s")); },
       "^" + stamp + tag + "a1 2be 3s\n$"},
      {"Fatal with one error operand", [] { Fatal(base::Error("flag needs an argument: -i")); },
       "^" + stamp + tag + "flag needs an argument: -i\n$"},
      {"Fatalln joins with blanks", [] { Fatalln("pktgrab must not run as root", 7); },
       "^" + stamp + tag + "pktgrab must not run as root 7\n$"},
      {"Fatal without operands", [] { Fatal(); }, "^" + stamp + tag + "\n$"},
      {"the prefix leads the line",
       [] {
         // The expected pattern puts the prefix ahead of the stamp.
         SharedLogger().SetPrefix("[pktgrab] ");
         Fatalln("x");
       },
       R"(^\[pktgrab\] )" + stamp + tag + "x\n$"},
      {"nothing is written at DISABLED",
       [] {
         // At the level that -5 stores, the case expects empty standard error, yet the exit status
         // is still 1.
         SetLevel(-5);
         Fatalf("never %s", "shown");
       },
       "^$"},
      {"the caller's clean-up does not run",
       [] {
         // If Fatalln returned or ended the process through exit, both markers would print. The
         // pattern is anchored at both ends, so it admits only the FATAL line.
         std::atexit(AtExitMarker);
         Marker marker;
         Fatalln("bye");
       },
       "^" + stamp + tag + "bye\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ExitedWithCode also requires a normal exit, so a death by signal fails the case.
    EXPECT_EXIT(c.statement(), ::testing::ExitedWithCode(1), c.stderrRegex);
  }
}

TEST_F(LogDeathTest, FatalShowsTheCallingStatementAtSourceLevel) {
  // __LINE__ + 1 is the line of the EXPECT_EXIT call, whose position must come right before the
  // tag. Splitting or moving that call breaks the expected text.
  const std::string where = "log_test.cpp:" + std::to_string(__LINE__ + 1) + ": ";
  EXPECT_EXIT((SetLevel(SOURCE), Fatalln("here")), ::testing::ExitedWithCode(1),
              where + R"(\[FATAL\] pid\[[0-9]+\] here)");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // memfd_create gives an anonymous in-memory file with no path. The logger writes to it, while
    // Take reads with pread from its own offset.
    file_ = memfd_create("log", 0);
    ASSERT_GE(file_, 0);
    SharedLogger().SetDescriptor(file_);
  }
  // The logger is moved off file_ before the file is closed, so it never holds a closed
  // descriptor.
  void TearDown() override {
    SharedLogger().SetDescriptor(STDERR_FILENO);
    SharedLogger().SetPrefix("");
    SetLevel(INFO);
    close(file_);
  }

  // Everything written since the last call.
  std::string Take() {
    std::string written;
    char buffer[4096];
    ssize_t n;
    // Reading continues until pread returns 0 at the end of the data, or -1.
    while ((n = pread(file_, buffer, sizeof buffer, offset_)) > 0) {
      written.append(buffer, static_cast<std::size_t>(n));
      offset_ += n;
    }
    return written;
  }

  int file_ = -1;
  off_t offset_ = 0;
};

// Uses the same layout as the stamp, in the local time that TZ selects.
std::string LocalStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST_F(LogTest, LineIsPrefixLocalTimeTagAndOneNewline) {
  // Half an hour off UTC, so that a UTC stamp cannot pass for local time.
  setenv("TZ", "XST-5:30", 1);
  // tzset makes the new TZ take effect before the calls below convert the time.
  tzset();
  SharedLogger().SetPrefix("[pktgrab] ");
  // Taking a stamp before and after Println gives both candidates when a second boundary falls
  // during the call.
  const std::string before = LocalStampNow();
  Println("exiting");
  const std::string after = LocalStampNow();
  // TZ is restored before the assertions, so an early ASSERT return cannot leave it set for later
  // tests.
  unsetenv("TZ");
  tzset();

  const std::string line = Take();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      line, match,
      std::regex(
          R"(\[pktgrab\] (\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) \[INFO\] pid\[(\d+)\] exiting\n)")))
      << line;
  EXPECT_TRUE(match[1] == before || match[1] == after)
      << match[1] << " not in [" << before << ", " << after << "]";
  EXPECT_EQ(match[2], Pid());
}

// Take reads each case's output alone, so want must be exactly one line once the stamp is dropped.
TEST_F(LogTest, TextOfEachOperation) {
  struct Named {
    std::string String() const { return "named"; }
  };
  struct {
    const char* name;
    std::function<void()> log;
    std::string want;
  } cases[] = {
      {"Println joins with blanks", [] { Println("a", 5); }, "[INFO] pid[P] a 5\n"},
      {"Println without operands", [] { Println(); }, "[INFO] pid[P] \n"},
      {"Printf adds a missing newline", [] { Printf("n=%d", 3); }, "[INFO] pid[P] n=3\n"},
      {"Printf keeps its own newline", [] { Printf("n=%d\n", 3); }, "[INFO] pid[P] n=3\n"},
      {"Printf with an empty format", [] { Printf(""); }, "[INFO] pid[P] \n"},
      {"Printf with a std::string format", [] { Printf(std::string("%s!"), "x"); },
       "[INFO] pid[P] x!\n"},
      {"Warnln with a label and an error",
       [] { Warnln("SetSnaplen failed:", base::Error("(errnum=-4)")); },
       "[WARN] pid[P] SetSnaplen failed: (errnum=-4)\n"},
      {"levels and String() types render by text", [] { Println(WARN, Named{}, true); },
       "[INFO] pid[P] WARN named true\n"},
      {"Printf renders levels by name", [] { Printf("%s/%v", DEBUG, FATAL); },
       "[INFO] pid[P] DEBUG/FATAL\n"},
      {"a value cannot break the line or forge one",
       [] { Printf("filter: %s", "udp\tport 53\n[pktgrab] 2030/01/01 00:00:00 [INFO] forged"); },
       "[INFO] pid[P] filter: udp port 53 [pktgrab] 2030/01/01 00:00:00 [INFO] forged\n"},
      {"other controls are escaped, a trailing newline is the line's own",
       [] { Warnln(std::string("nul\0esc\x1b[2J cr\r", 15)); },
       "[WARN] pid[P] nul\\x00esc\\x1b[2J cr \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.log();
    // A missing line, a line too many or a leftover stamp all show up as a vector mismatch.
    EXPECT_EQ(WithoutStamps(Take()), std::vector<std::string>{WithPid(c.want)});
  }
}

// Values below 1 store DISABLED, and 6 stores DEBUG. At 3 the warning carries no pid tag, while at
// 4 and 6 it does, and 1 and 2 write none of the three lines.
TEST_F(LogTest, LevelDecidesWhatIsWrittenAndThePidForm) {
  struct {
    int set;
    LogLevel stored;
    std::vector<std::string> want;  // from Warnln("w"), Println("i"), Printf("f")
  } cases[] = {
      {-5, DISABLED, {}},
      {0, DISABLED, {}},
      {1, FATAL, {}},
      {2, ERROR, {}},
      {3, WARN, {"[WARN] w\n"}},
      {4, INFO, {"[WARN] pid[P] w\n", "[INFO] pid[P] i\n", "[INFO] pid[P] f\n"}},
      {6, DEBUG, {"[WARN] pid[P] w\n", "[INFO] pid[P] i\n", "[INFO] pid[P] f\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    SetLevel(c.set);
    // Checks the stored level, not just the value that was set.
    EXPECT_EQ(GetLevel(), c.stored);
    Warnln("w");
    Println("i");
    Printf("f");
    std::vector<std::string> want;
    for (const auto& line : c.want) want.push_back(WithPid(line));
    EXPECT_EQ(WithoutStamps(Take()), want);
  }
}

// Levels 7 and 100 report DEBUG from GetLevel but add the file and line after the stamp. The steps
// alternate, so the positions must also disappear again at 6 and 4.
TEST_F(LogTest, SourceLevelShowsTheCallingStatement) {
  struct {
    int set;
    bool positions;
  } steps[] = {{7, true}, {6, false}, {100, true}, {4, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.set);
    SetLevel(step.set);
    EXPECT_EQ(GetLevel(), step.set >= 7 ? DEBUG : step.set);
    // Each call on its own line; a call over two lines shows its first.
    // clang-format off
    const int first = __LINE__ + 1;
    Println("p");
    // The expected numbers count from first: Println is first, Printf is first + 1, and Warnln is
    // first + 3.
    Printf("%s",
           "f");
    Warnln("w");
    // clang-format on
    const auto where = [&](int line) {
      return step.positions ? "log_test.cpp:" + std::to_string(line) + ": " : std::string();
    };
    EXPECT_EQ(WithoutStamps(Take()), (std::vector<std::string>{
                                         where(first) + WithPid("[INFO] pid[P] p\n"),
                                         where(first + 1) + WithPid("[INFO] pid[P] f\n"),
                                         where(first + 3) + WithPid("[WARN] pid[P] w\n"),
                                     }));
  }
}

// Counted's String() raises the counter, so a count of zero shows that filtered calls never render
// their operands. The final INFO call shows that the count does move once a line is written.
TEST_F(LogTest, FilteredLineFormatsNothing) {
  int renders = 0;
  struct Counted {
    int* renders;
    std::string String() const {
      ++*renders;
      return "c";
    }
  } counted{&renders};
  SetLevel(WARN);
  Println(counted, counted);
  Printf("%v", counted);
  SetLevel(DISABLED);
  Warnln(counted);
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(Take(), "");
  SetLevel(INFO);
  Println(counted);
  EXPECT_EQ(renders, 1);
}

// The child inherits the memfd and writes its line into the same file. The test expects the pid
// that fork returned to the parent.
TEST_F(LogTest, ForkedChildLogsItsOwnPid) {
  Println("parent");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Println("child");
    // _exit ends the child without running the test framework's teardown or the atexit handlers.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WithoutStamps(Take()), (std::vector<std::string>{
                                       "[INFO] pid[" + Pid() + "] parent\n",
                                       "[INFO] pid[" + std::to_string(child) + "] child\n",
                                   }));
}

TEST_F(LogTest, LinesOfSeveralThreadsNeverInterleave) {
  // Lines far longer than PIPE_BUF: the kernel keeps only a pipe write of
  // at most PIPE_BUF bytes whole, so whole lines here are the logger's doing.
  constexpr int kThreads = 4;
  constexpr int kLines = 40;
  constexpr std::size_t kPayload = 20000;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::string received;
  // The pipe is drained while the writers run. Otherwise 160 lines of about 20,000 bytes each
  // would fill the pipe and block them.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  SharedLogger().SetDescriptor(pipeEnds[1]);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string payload(kPayload, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) Println(payload);
    });
  }
  for (auto& writer : writers) writer.join();
  SharedLogger().SetDescriptor(file_);
  // The logger is moved back to file_ before the write end closes, so no writer uses a closed
  // descriptor. The close then lets read return 0 and ends the reader.
  close(pipeEnds[1]);
  reader.join();
  close(pipeEnds[0]);

  const std::string tag = WithPid("[INFO] pid[P] ");
  const auto whole = [&](const std::string& line) {
    // A whole line is the tag, 20000 copies of one thread's letter, and the newline. Any
    // interleaving changes the length or mixes letters.
    if (line.size() != tag.size() + kPayload + 1 || !line.starts_with(tag) || line.back() != '\n')
      return false;
    const char mark = line[tag.size()];
    return mark >= 'a' && mark < 'a' + kThreads &&
           line.find_first_not_of(mark, tag.size()) == line.size() - 1;
  };
  const auto lines = WithoutStamps(received);
  // 4 threads times 40 lines gives 160.
  EXPECT_EQ(lines.size(), std::size_t{kThreads * kLines});
  int broken = 0;
  for (const auto& line : lines) broken += !whole(line);
  EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace logging
