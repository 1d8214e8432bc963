#include "config/ssm/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/scope_guard.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace ssm {
namespace {

// Configuration and token files are small; a larger one is a mistake, and
// reading it whole would only waste memory.
constexpr std::size_t kMaxFileSize = std::size_t{16} * 1024 * 1024;

}  // namespace

base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return base::Failure(base::Format("cannot open %s: %s", path, base::SystemErrorText(errno)));
  }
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

}  // namespace ssm
