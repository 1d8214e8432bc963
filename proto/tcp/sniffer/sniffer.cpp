#include "proto/tcp/sniffer/sniffer.h"

#include <algorithm>

#include "log/log.h"

namespace sniffer {

const std::int32_t readTimeoutFloor = 10;

namespace {

// Reports the failed step and leaves nothing open behind it: the half-made
// handle, when there is one, is closed.
std::unexpected<base::Error> failed(const char* label, capture::Pcap* pcap, base::Error error) {
  logging::Warnln(label, error);
  if (pcap != nullptr) pcap->Close();
  return base::Failure(std::move(error));
}

}  // namespace

base::Result<std::unique_ptr<capture::Pcap>> CustomPcapOpenLive(const std::string& device,
                                                                std::int32_t buffer_size,
                                                                std::int32_t snaplen, bool promisc,
                                                                std::int32_t timeout) {
  const std::int32_t floor = readTimeoutFloor;
  base::Result<std::unique_ptr<capture::Pcap>> created = capture::Pcap::Create(device);
  if (!created) return failed("Create failed:", nullptr, std::move(created.error()));
  std::unique_ptr<capture::Pcap> pcap = std::move(*created);
  if (auto e = pcap->SetBufferSize(buffer_size)) {
    return failed("SetBufferSize failed:", pcap.get(), std::move(e));
  }
  if (auto e = pcap->SetSnaplen(snaplen)) {
    return failed("SetSnaplen failed:", pcap.get(), std::move(e));
  }
  if (auto e = pcap->SetTimeout(std::max(timeout, floor))) {
    return failed("SetTimeout failed:", pcap.get(), std::move(e));
  }
  // The capture tool never asks for promiscuous mode; libpcap's default is
  // off, so the setting is only touched when asked for.
  if (promisc) {
    if (auto e = pcap->SetPromisc(true)) {
      return failed("SetPromisc failed:", pcap.get(), std::move(e));
    }
  }
  if (auto e = pcap->Activate()) {
    // The status code alone does not say what to fix.
    if (!pcap->ActivateReason().empty()) logging::Warnln("libpcap:", pcap->ActivateReason());
    return failed("Activate failed:", pcap.get(), std::move(e));
  }
  return pcap;
}

}  // namespace sniffer
