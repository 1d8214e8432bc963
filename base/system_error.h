// The text of a system error number, as every message of the program shows
// it: the C library's description with its first letter in lower case
// ("permission denied"), so that it reads on after "open x: ".
#pragma once

#include <string>

namespace base {

/// strerror's text for errnum, first letter lower-cased. Thread-safe.
std::string SystemErrorText(int errnum);

}  // namespace base
