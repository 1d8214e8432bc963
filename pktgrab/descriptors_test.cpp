#include "pktgrab/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pktgrab {
namespace {

std::string target(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n < 0 ? "(closed)" : std::string(buffer, static_cast<std::size_t>(n));
}

// Runs in a child: closes the descriptors named by the mask, fills them and
// exits 0 when the report and /proc agree with the mask. Errors go to a
// descriptor of their own, since stderr may be among the closed ones.
void closeFillAndCheck(unsigned mask) {
  const int report = dup(STDERR_FILENO);
  struct stat before {};
  fstat(STDERR_FILENO, &before);
  for (int fd = 0; fd <= 2; ++fd) {
    if (mask >> fd & 1) close(fd);
  }
  const base::Result<ClosedDescriptors> closed = fillStandardDescriptors();
  bool ok = closed.has_value();
  const ClosedDescriptors got = closed.value_or(ClosedDescriptors{});
  const bool reported[] = {got.input, got.output, got.error};
  for (int fd = 0; fd <= 2; ++fd) {
    const bool was_closed = (mask >> fd & 1) != 0;
    if (reported[fd] != was_closed) ok = false;
    if (was_closed && target(fd) != "/dev/null") ok = false;
  }
  // A descriptor that was open is left as it was.
  struct stat after {};
  if (!(mask & 4) && (fstat(STDERR_FILENO, &after) != 0 || after.st_ino != before.st_ino)) {
    ok = false;
  }
  if (!ok) {
    dprintf(report, "mask %u: error %s, reported %d%d%d, targets %s %s %s\n", mask,
            closed ? "none" : closed.error().message().c_str(), reported[0], reported[1],
            reported[2], target(0).c_str(), target(1).c_str(), target(2).c_str());
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(DescriptorsDeathTest, EveryClosedStandardDescriptorGetsDevNull) {
  for (unsigned mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    EXPECT_EXIT(closeFillAndCheck(mask), testing::ExitedWithCode(0), "");
  }
}

// Runs in a child: puts a file opened with the given access mode on
// descriptor 1, fills, and exits 0 when descriptor 1 counts as closed
// exactly when it could not be written and is writable afterwards.
void reopenOutputFillAndCheck(int access) {
  const int report = dup(STDERR_FILENO);
  const int file = open("/dev/null", access);
  if (file < 0 || dup2(file, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(2);
  close(file);
  const base::Result<ClosedDescriptors> closed = fillStandardDescriptors();
  const bool want_closed = access == O_RDONLY;
  const int mode = fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE;
  const bool ok = closed && closed->output == want_closed && !closed->input && !closed->error &&
                  mode == (want_closed ? O_RDWR : access);
  if (!ok)
    dprintf(report, "access %d: output reported %d, mode now %d\n", access,
            closed && closed->output, mode);
  std::_Exit(ok ? 0 : 1);
}

TEST(DescriptorsDeathTest, AnOutputOpenOnlyForReadingCountsAsClosed) {
  for (const int access : {O_RDONLY, O_WRONLY, O_RDWR}) {
    SCOPED_TRACE(access);
    EXPECT_EXIT(reopenOutputFillAndCheck(access), testing::ExitedWithCode(0), "");
  }
}

int pipeMaxSize() {
  std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r");
  int bytes = 0;
  if (limit != nullptr) {
    if (std::fscanf(limit, "%d", &bytes) != 1) bytes = 0;
    std::fclose(limit);
  }
  return bytes;
}

TEST(GrowPipeTest, GrowsASmallerPipeToTheUnprivilegedLimitAndNothingElse) {
  const int largest = pipeMaxSize();
  ASSERT_GT(largest, 4096);
  struct {
    const char* name;
    int start;  // the pipe's size before; 0: the kernel's default
    int want;
  } cases[] = {
      {"default pipe", 0, largest},
      {"one page", 4096, largest},
      {"at the limit already", largest, largest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (c.start > 0) {
      ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, c.start), c.start);
    }
    growPipe(ends[1]);
    EXPECT_EQ(fcntl(ends[0], F_GETPIPE_SZ), c.want);
    close(ends[0]);
    close(ends[1]);
  }

  char path[] = "/tmp/descriptors_test.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  growPipe(file);  // not a pipe: nothing to grow, and no harm done
  EXPECT_EQ(fcntl(file, F_GETPIPE_SZ), -1);
  EXPECT_EQ(fcntl(file, F_GETFL) & O_ACCMODE, O_RDWR);
  close(file);
}

}  // namespace
}  // namespace pktgrab
