#include "pktgrab/client/client.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace client {

std::string PermissionText(mode_t mode) {
  static constexpr char kLetters[] = "rwx";
  std::string text(9, '-');
  for (int bit = 0; bit < 9; ++bit) {
    if (mode & (0400u >> bit)) text[bit] = kLetters[bit % 3];
  }
  return text;
}

std::string SystemErrorText(int errnum) {
  // strerror_r's GNU form may return a static string instead of filling buf.
  char buf[128];
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

base::Error CheckExePermissions(const std::string& path, bool strict) {
  return CheckExePermissions(path, path, strict);
}

base::Error CheckExePermissions(const std::string& path, const std::string& shown_path,
                                bool strict) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return base::Error(
        base::Format("Could not stat() file %q: %s", shown_path, SystemErrorText(errno)));
  }
  const mode_t permissions = status.st_mode & 0777;
  constexpr mode_t kAllowed = S_IRUSR | S_IXUSR;
  const bool passes = strict ? permissions == kAllowed : (permissions & ~kAllowed) == 0;
  if (passes) return {};
  return base::Error(base::Format("File permissions for %q are %q and expected %q", shown_path,
                                  PermissionText(permissions), kStrictPermissions));
}

}  // namespace client
