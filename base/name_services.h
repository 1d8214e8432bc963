// Name lookups (protocols, services, hosts) from a statically linked
// program. glibc resolves them through its name-service switch; a static
// executable may use only the back ends built into it ("files" and "dns"),
// because loading any other module would mix in a shared C library of a
// possibly different version.
#pragma once

namespace base {

/// Makes every later name lookup of the process use only the built-in back
/// ends, whatever /etc/nsswitch.conf lists: protocols, services and
/// networks from files; hosts from files, then DNS. Safe to call from any
/// thread, any number of times; only the first call acts.
void PinNameServices();

}  // namespace base
