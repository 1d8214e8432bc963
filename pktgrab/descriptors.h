// The standard descriptors at start-up. A descriptor among 0, 1 and 2 that
// the parent left closed would be handed to the next file or socket the
// process opens, and the pcap stream or the log would then go there; so
// each one that is closed gets /dev/null before anything else is opened.
#pragma once

#include "base/error.h"

namespace pktgrab {

/// Which of the standard descriptors were closed when the process started
/// (for output: or not open for writing).
struct ClosedDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open and
/// tells which ones those were; descriptor 1 open only for reading counts
/// as not open, and gets /dev/null in its place. Call it before anything
/// opens a descriptor. A failure leaves the descriptors it could not fill
/// closed.
base::Result<ClosedDescriptors> fillStandardDescriptors();

/// When the descriptor is a pipe smaller than the largest an unprivileged
/// process may make (/proc/sys/fs/pipe-max-size), grows it to that size, so
/// that the pipe absorbs a reader that pauses for a moment. Anything else,
/// and a pipe the kernel will not grow, is left as it is.
void growPipe(int descriptor);

}  // namespace pktgrab
