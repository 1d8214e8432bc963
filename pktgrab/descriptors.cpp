#include "pktgrab/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/format.h"
#include "pktgrab/client/client.h"

namespace pktgrab {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts /dev/null on fd, which is closed. Without O_CLOEXEC: a program the
// run starts finds its standard descriptors open too.
base::Error openNullOn(int fd) {
  const int opened = open("/dev/null", O_RDWR);
  if (opened < 0) {
    return base::Error(base::Format("open /dev/null for descriptor %d: %s", fd,
                                    client::SystemErrorText(errno)));
  }
  // The lowest free number is fd itself while the lower ones are open,
  // which holds when the descriptors are filled in order.
  if (opened == fd) return {};
  const bool moved = dup2(opened, fd) == fd;
  const int errnum = errno;
  close(opened);
  if (!moved) {
    return base::Error(base::Format("dup2 /dev/null onto descriptor %d: %s", fd,
                                    client::SystemErrorText(errnum)));
  }
  return {};
}

int largestUnprivilegedPipe() {
  constexpr int kKernelDefault = 1 << 20;
  std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "re");
  if (limit == nullptr) return kKernelDefault;
  int bytes = 0;
  if (std::fscanf(limit, "%d", &bytes) != 1 || bytes <= 0) bytes = kKernelDefault;
  std::fclose(limit);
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

base::Pair<ClosedDescriptors> fillStandardDescriptors() {
  ClosedDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd)) continue;
    *flags[fd] = true;
    if (base::Error error = openNullOn(fd)) return {closed, std::move(error)};
  }
  return {closed, {}};
}

}  // namespace pktgrab
