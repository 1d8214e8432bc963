/*
 * Checks an executable's permissions: stat follows links, the nine low mode bits are compared with
 * owner read-execute, and on a mismatch PermissionText renders the actual bits for the message.
 */
#include "pktgrab/client/client.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/system_error.h"

namespace client {

std::string PermissionText(mode_t mode) {
  static constexpr char kLetters[] = "rwx";
  std::string text(9, '-');
  for (std::size_t bit = 0; bit < 9; ++bit) {
    // 0400 >> bit steps from owner read down to others execute, and bit % 3 picks r, w or x. For
    // example, 0750 sets bits 0 to 5 and gives "rwxr-x---".
    if (mode & (0400u >> bit)) text[bit] = kLetters[bit % 3];
  }
  return text;
}

base::Error CheckExePermissions(const std::string& path, bool strict) {
  return CheckExePermissions(path, path, strict);
}

base::Error CheckExePermissions(const std::string& path, const std::string& shown_path,
                                bool strict) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    // errno is read right after the failed stat, before any other call can change it.
    return base::Error(
        base::Format("Could not stat() file %q: %s", shown_path, base::SystemErrorText(errno)));
  }
  const mode_t permissions = status.st_mode & 0777;
  constexpr mode_t kAllowed = S_IRUSR | S_IXUSR;
  // Strict needs exactly 0500, while lenient only forbids bits outside it. For example, 0400
  // passes lenient because 0400 & ~0500 is 0, but fails strict.
  const bool passes = strict ? permissions == kAllowed : (permissions & ~kAllowed) == 0;
  if (passes) return {};
  return base::Error(base::Format("File permissions for %q are %q and expected %q", shown_path,
                                  PermissionText(permissions), kStrictPermissions));
}

}  // namespace client
