// The process's own command-line arguments, available to any component
// without main having to hand them down.
#pragma once

#include <string>
#include <vector>

namespace base {

/// The arguments after the program name, as the process received them.
/// Captured before main runs; empty in a process whose C library does not
/// pass arguments to initialisers.
const std::vector<std::string>& ProcessArguments();

}  // namespace base
