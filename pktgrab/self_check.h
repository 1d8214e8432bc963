// The start-up check that the tool may run at all: never as root, and only
// from an executable file that nobody but its owner can read, change or run.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace pktgrab {

/// The user ids of a process: any of them 0 makes it root, since a
/// process may set its effective id to its real or saved one at any time.
struct UserIds {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
};

/// checkSelf with the process's own user ids and "/proc/self/exe".
base::Error checkSelf();

/// Fails with "pktgrab must not run as root" when any of the ids is 0;
/// otherwise reads the executable's path from the link exe_link (the
/// kernel's " (deleted)" mark removed) for the messages, and checks the file
/// that the link leads to strictly with client::CheckExePermissions. For
/// /proc/self/exe that is the running file itself, even when another file
/// has since taken its path. Returns the first failure's message.
base::Error checkSelf(const UserIds& ids, const std::string& exe_link);

/// The target of the link, without the " (deleted)" that the kernel appends
/// to /proc/<pid>/exe once the file is unlinked; or "readlink LINK: " and
/// the system's reason.
base::Result<std::string> executablePath(const std::string& exe_link);

}  // namespace pktgrab
