#include "pktgrab/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "base/scope_guard.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace pktgrab {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// For a run with a file capability the C library puts a read-only
// /dev/null on a closed descriptor 1 before main; output could never be
// written there, so it counts as closed.
bool isOpenForWriting(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return errno != EBADF;
  return (flags & O_ACCMODE) != O_RDONLY;
}

// Puts /dev/null on fd, which is closed or of no use. Without O_CLOEXEC: a
// program the run starts finds its standard descriptors open too.
base::Error openNullOn(int fd) {
  base::UniqueFd opened(open("/dev/null", O_RDWR));
  if (!opened.valid()) {
    return base::Error(
        base::Format("open /dev/null for descriptor %d: %s", fd, base::SystemErrorText(errno)));
  }
  // The lowest free number is fd itself while the lower ones are open,
  // which holds when the descriptors are filled in order.
  if (opened.get() == fd) {
    opened.release();  // now the standard descriptor itself
    return {};
  }
  if (dup2(opened.get(), fd) != fd) {
    return base::Error(
        base::Format("dup2 /dev/null onto descriptor %d: %s", fd, base::SystemErrorText(errno)));
  }
  return {};
}

int largestUnprivilegedPipe() {
  constexpr int kKernelDefault = 1 << 20;
  std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re");
  if (limit == nullptr) return kKernelDefault;
  const base::ScopeGuard close_limit([limit] { std::fclose(limit); });
  int bytes = 0;
  if (std::fscanf(limit, "%d", &bytes) != 1 || bytes <= 0) return kKernelDefault;
  return bytes;
}

}  // namespace

void growPipe(int descriptor) {
  const int size = fcntl(descriptor, F_GETPIPE_SZ);
  if (size < 0) return;  // not a pipe
  const int largest = largestUnprivilegedPipe();
  // Best effort: past the user's pipe-page limits the kernel refuses, and
  // the pipe as it is still works.
  if (size < largest) fcntl(descriptor, F_SETPIPE_SZ, largest);
}

base::Result<ClosedDescriptors> fillStandardDescriptors() {
  ClosedDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fd == STDOUT_FILENO ? isOpenForWriting(fd) : isOpen(fd)) continue;
    *flags[fd] = true;
    if (base::Error error = openNullOn(fd)) return base::Failure(std::move(error));
  }
  return closed;
}

}  // namespace pktgrab
