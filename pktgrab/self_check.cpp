#include "pktgrab/self_check.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/format.h"
#include "base/system_error.h"
#include "pktgrab/client/client.h"

namespace pktgrab {

base::Result<std::string> executablePath(const std::string& exe_link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(exe_link.c_str(), target.data(), target.size());
  if (length < 0) {
    return base::Failure(base::Format("readlink %s: %s", exe_link, base::SystemErrorText(errno)));
  }
  // A full buffer means the target may have been cut short.
  if (static_cast<std::size_t>(length) == target.size()) {
    return base::Failure(
        base::Format("readlink %s: %s", exe_link, base::SystemErrorText(ENAMETOOLONG)));
  }
  target.resize(static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

base::Error checkSelf(const UserIds& ids, const std::string& exe_link) {
  if (ids.real == 0 || ids.effective == 0 || ids.saved == 0) {
    return base::Error("pktgrab must not run as root");
  }
  const base::Result<std::string> path = executablePath(exe_link);
  if (!path) {
    return base::Error(base::Format("Could not find executable name: %s", path.error()));
  }
  // The status comes through the link, not the path: a file put at the path
  // after the start is not the one that runs.
  return client::CheckExePermissions(exe_link, *path, /*strict=*/true);
}

base::Error checkSelf() {
  UserIds ids;
  // Fails only on a bad address; the ids would then stay 0, which refuses.
  (void)getresuid(&ids.real, &ids.effective, &ids.saved);
  return checkSelf(ids, "/proc/self/exe");
}

}  // namespace pktgrab
