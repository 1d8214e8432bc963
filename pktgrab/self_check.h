// The start-up check that the tool may run at all: never as root, and only
// from an executable file that nobody but its owner can read, change or run.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace pktgrab {

/// checkSelf(geteuid(), "/proc/self/exe").
base::Error checkSelf();

/// Fails with "pktgrab must not run as root" when effective_uid is 0;
/// otherwise reads the executable's path from the link exe_link (the
/// kernel's " (deleted)" mark removed) and checks that file strictly with
/// client::CheckExePermissions. Returns the first failure's message.
base::Error checkSelf(uid_t effective_uid, const std::string& exe_link);

/// The target of the link, without the " (deleted)" that the kernel appends
/// to /proc/<pid>/exe once the file is unlinked.
base::Result<std::string> executablePath(const std::string& exe_link);

}  // namespace pktgrab
