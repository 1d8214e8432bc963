#include "aws/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/scope_guard.h"
#include "base/system_error.h"

namespace aws {
namespace {

// Configuration and token files are small; a larger one is a mistake, and
// reading it whole would only waste memory.
constexpr std::size_t kMaxFileSize = std::size_t{16} * 1024 * 1024;

// A file that another user can change, by owning it or because anyone may
// write it, lets that user choose what this account runs and trusts.
base::Error checkWriters(const std::string& path, const struct stat& status) {
  const uid_t self = ::geteuid();
  if (status.st_uid != self && status.st_uid != 0) {
    return base::Error(
        base::Format("refusing %s: it belongs to uid %d, not to this account or root", path,
                     status.st_uid));
  }
  if ((status.st_mode & S_IWOTH) != 0) {
    return base::Error(base::Format("refusing %s: any user may write to it", path));
  }
  return {};
}

}  // namespace

base::Result<base::UniqueFd> OpenRegularFile(const std::string& path, Writers writers) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return fd;
    return base::Failure(base::Format("cannot open %s: %s", path, base::SystemErrorText(errno)));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return base::Failure(base::Format("cannot open %s: %s", path, base::SystemErrorText(errno)));
  }
  if (!S_ISREG(status.st_mode)) {
    return base::Failure(base::Format("cannot open %s: not a regular file", path));
  }
  if (writers == Writers::kThisAccount) {
    if (auto error = checkWriters(path, status)) return base::Failure(std::move(error));
  }
  return fd;
}

base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                          Writers writers) {
  auto opened = OpenRegularFile(path, writers);
  if (!opened) return base::Failure(std::move(opened.error()));
  if (!opened->valid()) return std::nullopt;
  const base::UniqueFd fd = std::move(*opened);
  std::string bytes;
  char chunk[16 * 1024];
  // It held a secret key, a token or a helper's setting: not left on the
  // stack for anyone who reads the process's memory, whatever way out.
  const base::ScopeGuard wipe_chunk([&chunk] { explicit_bzero(chunk, sizeof chunk); });
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return base::Failure(base::Format("cannot read %s: %s", path, base::SystemErrorText(errno)));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxFileSize) {
      return base::Failure(
          base::Format("cannot read %s: larger than %d bytes", path, kMaxFileSize));
    }
  }
  return bytes;
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  auto bytes = ReadFileIfExists(path);
  if (!bytes) return base::Failure(std::move(bytes.error()));
  if (!*bytes) return base::Failure(base::Format("cannot open %s: no such file", path));
  return std::move(**bytes);
}

}  // namespace aws
