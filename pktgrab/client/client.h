// Checks on the executable file the capture tool runs from: a helper that
// holds capture privileges must not be writable or usable by anyone but its
// owner.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace client {

/// The only permission bits accepted for the executable.
inline constexpr char kStrictPermissions[] = "r-x------";

/// Checks the file at path (links followed). Strict: its nine permission
/// bits must read exactly r-x------. Not strict: they must grant nothing
/// beyond r-x------ (r--------, --x------ and --------- pass too). The file
/// type and the set-id and sticky bits never count. Returns no error on
/// success, else the message for the user; logs nothing.
base::Error CheckExePermissions(const std::string& path, bool strict);

/// The same check on the file that path leads to, named shown_path in the
/// messages. Given /proc/self/exe, the status is that of the running file
/// itself, whatever now lies at the path it was started from.
base::Error CheckExePermissions(const std::string& path, const std::string& shown_path,
                                bool strict);

/// The nine permission bits of mode as a long directory listing shows them,
/// owner, group, others, e.g. 0750 -> "rwxr-x---".
std::string PermissionText(mode_t mode);

}  // namespace client
