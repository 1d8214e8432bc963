// Giving up privilege once the capture no longer needs any: after the
// socket is open and its filter installed, nothing the process does needs
// CAP_NET_RAW or any other capability.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace pktgrab {

/// Sets no_new_privs, drops from the bounding set every capability it may
/// drop (all of them with CAP_SETPCAP in the effective set; without it the
/// bounding set stays, which is harmless once the other sets are empty),
/// clears the ambient set and empties the effective, permitted and
/// inheritable sets. Capabilities belong to a thread: call it while the
/// calling thread is the only one, so that every thread started later
/// inherits the empty sets. Returns the first failure, naming the call.
base::Error dropPrivileges();

/// The capability sets of the calling thread as the kernel reports them.
struct CapabilitySets {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
};
base::Result<CapabilitySets> currentCapabilities();

}  // namespace pktgrab
