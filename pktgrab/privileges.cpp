#include "pktgrab/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/system_error.h"

namespace pktgrab {
namespace {

base::Error failed(const char* call) {
  return base::Error(base::Format("%s failed: %s", call, base::SystemErrorText(errno)));
}

// Both halves of the 64-bit sets (_LINUX_CAPABILITY_VERSION_3).
using CapabilityData = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

bool capabilitySet(std::uint64_t set, int capability) { return (set >> capability & 1U) != 0; }

constexpr std::uint64_t bit(int capability) { return std::uint64_t{1} << capability; }

// Replaces the effective set, leaving the permitted and inheritable sets as
// they are; effective must be a subset of the permitted set.
base::Error setEffective(std::uint64_t effective) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData data{};
  if (syscall(SYS_capget, &header, data) != 0) return failed("capget");
  data[0].effective = static_cast<std::uint32_t>(effective);
  data[1].effective = static_cast<std::uint32_t>(effective >> 32);
  if (syscall(SYS_capset, &header, data) != 0) return failed("capset");
  return {};
}

}  // namespace

base::Result<CapabilitySets> currentCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData data{};
  // No wrapper in glibc; the raw call avoids a dependency on libcap.
  if (syscall(SYS_capget, &header, data) != 0) return base::Failure(failed("capget"));
  const auto join = [&](std::uint32_t __user_cap_data_struct::*field) {
    return std::uint64_t{data[1].*field} << 32 | data[0].*field;
  };
  return CapabilitySets{join(&__user_cap_data_struct::effective),
                        join(&__user_cap_data_struct::permitted),
                        join(&__user_cap_data_struct::inheritable)};
}

base::Error confineFromStart() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failed("prctl(PR_SET_DUMPABLE)");
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("prctl(PR_SET_NO_NEW_PRIVS)");
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return failed("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData data{};
  if (syscall(SYS_capget, &header, data) != 0) return failed("capget");
  for (auto& half : data) {
    half.inheritable = 0;
    half.effective = 0;
  }
  if (syscall(SYS_capset, &header, data) != 0) return failed("capset");
  return {};
}

base::Result<RaisedNetRaw> RaisedNetRaw::raise() {
  const base::Result<CapabilitySets> sets = currentCapabilities();
  if (!sets) return base::Failure(sets.error());
  if (!capabilitySet(sets->permitted, CAP_NET_RAW)) return RaisedNetRaw(/*raised=*/false);
  if (base::Error error = setEffective(bit(CAP_NET_RAW))) return base::Failure(std::move(error));
  return RaisedNetRaw(/*raised=*/true);
}

RaisedNetRaw::RaisedNetRaw(RaisedNetRaw&& other) noexcept
    : raised_(std::exchange(other.raised_, false)) {}

RaisedNetRaw::~RaisedNetRaw() {
  if (raised_) (void)setEffective(0);
}

base::Error dropPrivileges() {
  // First, since it needs no privilege and holds even if a later step fails.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("prctl(PR_SET_NO_NEW_PRIVS)");

  const base::Result<CapabilitySets> sets = currentCapabilities();
  if (!sets) return sets.error();
  // The bounding set needs CAP_SETPCAP in effect, so it goes first.
  if (capabilitySet(sets->permitted, CAP_SETPCAP)) {
    if (base::Error error = setEffective(bit(CAP_SETPCAP))) return error;
    // Capabilities the kernel knows answer 0 or 1; past the last one, EINVAL.
    for (int capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
      if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1 &&
          prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
        return failed("prctl(PR_CAPBSET_DROP)");
      }
    }
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return failed("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  CapabilityData none{};
  if (syscall(SYS_capset, &header, none) != 0) return failed("capset");

  // Lowering never fails quietly, but a kept privilege must not go unnoticed.
  const base::Result<CapabilitySets> after = currentCapabilities();
  if (!after) return after.error();
  if (after->effective != 0 || after->permitted != 0 || after->inheritable != 0) {
    return base::Error("capabilities remain after capset");
  }
  return {};
}

}  // namespace pktgrab
