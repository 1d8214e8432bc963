// Privilege over the run's lifetime: from the first instruction, nothing
// the process starts may inherit a capability and no other process may
// read it; once the capture no longer needs CAP_NET_RAW, the process gives
// up every capability it holds.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace pktgrab {

/// The first step of a run, before options are read (reading them may
/// start a credential_process): makes the process non-dumpable, so that no
/// other process of the same user may read its memory or environment and
/// no core file is written; sets no_new_privs, so that no program it starts
/// gains privilege from set-user-id bits or file capabilities; and empties
/// the ambient and inheritable sets, so that a program it starts receives
/// no capability from it. The effective and permitted sets stay as they
/// are until dropPrivileges. Call it while the calling thread is the only
/// one. Returns the first failure, naming the call.
base::Error confineFromStart();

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
