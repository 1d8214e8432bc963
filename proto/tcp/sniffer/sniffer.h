// Opens a live capture in one call: creates the handle for an interface,
// applies buffer size, snapshot length and read timeout in a fixed order,
// and activates it, in the process's own network namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "proto/pcap/pcap.h"

namespace sniffer {

/// The smallest read timeout, in milliseconds, ever asked of libpcap.
extern const std::int32_t
    readTimeoutFloor;  // NOLINT(readability-identifier-naming): its documented name

/// Create, SetBufferSize, SetSnaplen, SetTimeout with the timeout raised
/// to readTimeoutFloor, promiscuous mode when promisc is set (off
/// otherwise), then Activate. Returns the activated handle, which belongs
/// to the caller. On a failing step it logs a WARN line with the step's
/// label ("Activate failed:" ...) and the error, closes the half-made
/// handle, and fails with the step's error unchanged. A failed activation
/// first gets a WARN line of its own with libpcap's explanation
/// ("libpcap: No such device exists").
base::Result<std::unique_ptr<capture::Pcap>> CustomPcapOpenLive(const std::string& device,
                                                                std::int32_t buffer_size,
                                                                std::int32_t snaplen, bool promisc,
                                                                std::int32_t timeout);

}  // namespace sniffer
