#include "base/name_services.h"

#include <mutex>

// glibc's own switch for a database's lookup order; a GNU extension
// declared in <nss.h> on some systems and not at all on others.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): glibc's name
extern "C" int __nss_configure_lookup(const char* database, const char* service_line);

namespace base {

void PinNameServices() {
  static std::once_flag pinned;
  std::call_once(pinned, [] {
    // Failures leave glibc's default order; the lookup itself then reports
    // the name as unknown rather than this call failing the program.
    __nss_configure_lookup("protocols", "files");
    __nss_configure_lookup("services", "files");
    __nss_configure_lookup("networks", "files");
    __nss_configure_lookup("hosts", "files dns");
  });
}

}  // namespace base
