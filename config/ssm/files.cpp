#include "config/ssm/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace ssm {
namespace {

// Configuration and token files are small; a larger one is a mistake, and
// reading it whole would only waste memory.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

std::string errnoText(int errnum) {
  char buffer[256];
  return strerror_r(errnum, buffer, sizeof buffer);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

base::Pair<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  base::Pair<std::optional<std::string>> result;
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      result.error = base::Error(base::Format("cannot open %s: %s", path, errnoText(errno)));
    }
    return result;
  }
  std::string bytes;
  char chunk[16 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = base::Error(base::Format("cannot read %s: %s", path, errnoText(errno)));
      return result;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFileSize) {
      result.error = base::Error(base::Format("cannot read %s: larger than %d bytes", path,
                                              kMaxFileSize));
      return result;
    }
  }
  result.value = std::move(bytes);
  return result;
}

base::Pair<std::string> ReadWholeFile(const std::string& path) {
  auto [bytes, error] = ReadFileIfExists(path);
  if (error) return {{}, std::move(error)};
  if (!bytes) return {{}, base::Error(base::Format("cannot open %s: no such file", path))};
  return {std::move(*bytes), {}};
}

}  // namespace ssm
