#include "base/system_error.h"

#include <cstring>

#include "base/strings.h"

namespace base {

std::string SystemErrorText(int errnum) {
  // The GNU strerror_r may return a static text instead of filling buffer.
  char buffer[256];
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

}  // namespace base
