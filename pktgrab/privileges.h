// Privilege over the run's lifetime: from the first instruction, nothing
// the process starts may inherit a capability, no other process may read
// it and no capability is in effect; CAP_NET_RAW is raised only while the
// capture is activated, and then the process gives up every capability it
// holds.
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
/// no capability from it; and empties the effective set, so that the code
/// that reads options, files and answers from the network runs with no
/// capability in effect. The permitted set stays as it is until
/// dropPrivileges, for RaisedNetRaw. Call it while the calling thread is
/// the only one. Returns the first failure, naming the call.
base::Error confineFromStart();

/// CAP_NET_RAW in the calling thread's effective set for as long as the
/// object lives; the effective set is empty again once it is destroyed.
/// Move-only. Not thread-safe: capabilities belong to a thread, so create
/// and destroy it on the thread that needs the capability.
class [[nodiscard]] RaisedNetRaw {
 public:
  /// Raises CAP_NET_RAW when the permitted set holds it. Without it there
  /// is nothing to raise, which is no failure: the step that needs it then
  /// fails with its own error. Fails only when the kernel refuses the
  /// change, naming the call.
  static base::Result<RaisedNetRaw> raise();

  RaisedNetRaw(RaisedNetRaw&& other) noexcept;
  RaisedNetRaw& operator=(RaisedNetRaw&&) = delete;
  RaisedNetRaw(const RaisedNetRaw&) = delete;
  RaisedNetRaw& operator=(const RaisedNetRaw&) = delete;
  /// Empties the effective set. Lowering a capability is not refused; if it
  /// ever were, dropPrivileges, which follows, checks every set.
  ~RaisedNetRaw();

 private:
  explicit RaisedNetRaw(bool raised) : raised_(raised) {}
  bool raised_;
};

/// Sets no_new_privs, drops from the bounding set every capability it may
/// drop (all of them with CAP_SETPCAP in the permitted set, raised for the
/// purpose; without it the bounding set stays, which is harmless once the
/// other sets are empty),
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
