/*
 * Expands a format string over arguments that are already rendered to text, taking them in order.
 * Every conversion letter except % uses up the next argument, and %q quotes it.
 */
#include "base/format.h"

#include "base/quote.h"

namespace base {

std::string FormatTexts(std::string_view format, std::initializer_list<std::string> arguments) {
  std::string out;
  out.reserve(format.size() + 32);
  const auto* next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' as the last character has no letter after it, so it is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out.push_back(format[i]);
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (next == arguments.end()) {
      out += "%!";
      out.push_back(verb);
    } else {
      out += verb == 'q' ? Quote(*next) : *next;
      ++next;
    }
  }
  return out;
}

}  // namespace base
