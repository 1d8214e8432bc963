// Running a credential helper: a shell command whose standard output is
// read back within a time and size limit, in a process group of its own
// that is killed whole when the helper overstays.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace aws::sources {

inline constexpr std::size_t kMaxHelperOutput = std::size_t{1024} * 1024;
// As long as the SDKs give a credential_process by default.
inline constexpr std::chrono::seconds kHelperTimeLimit{60};

/// The command's standard output, run through /bin/sh. Standard input and
/// standard error stay the program's, so that a prompt or a diagnostic of
/// the helper reaches the user. A helper that fails, is killed, writes
/// more than kMaxHelperOutput bytes or outlasts kHelperTimeLimit is an
/// error saying which.
base::Result<std::string> RunHelper(const std::string& command);

}  // namespace aws::sources
