#include "proto/tcp/sniffer/sniffer.h"

#include <algorithm>

#include "log/log.h"

namespace sniffer {

const std::int32_t readTimeoutFloor = 10;

namespace {

// Reports the failed step and leaves nothing open behind it.
base::Pair<std::unique_ptr<capture::Pcap>> failed(const char* label,
                                                    std::unique_ptr<capture::Pcap> pcap,
                                                    base::Error error) {
  logging::Warnln(label, error);
  if (pcap) pcap->Close();
  return {nullptr, std::move(error)};
}

}  // namespace

base::Pair<std::unique_ptr<capture::Pcap>> CustomPcapOpenLive(const std::string& device,
                                                                std::int32_t bufferSize,
                                                                std::int32_t snaplen, bool promisc,
                                                                std::int32_t timeout) {
  const std::int32_t floor = readTimeoutFloor;
  auto [pcap, error] = capture::Pcap::Create(device);
  if (error) return failed("Create failed:", std::move(pcap), std::move(error));
  if (auto e = pcap->SetBufferSize(bufferSize)) {
    return failed("SetBufferSize failed:", std::move(pcap), std::move(e));
  }
  if (auto e = pcap->SetSnaplen(snaplen)) {
    return failed("SetSnaplen failed:", std::move(pcap), std::move(e));
  }
  if (auto e = pcap->SetTimeout(std::max(timeout, floor))) {
    return failed("SetTimeout failed:", std::move(pcap), std::move(e));
  }
  // The capture tool never asks for promiscuous mode; libpcap's default is
  // off, so the setting is only touched when asked for.
  if (promisc) {
    if (auto e = pcap->SetPromisc(true)) {
      return failed("SetPromisc failed:", std::move(pcap), std::move(e));
    }
  }
  if (auto e = pcap->Activate()) return failed("Activate failed:", std::move(pcap), std::move(e));
  return {std::move(pcap), {}};
}

}  // namespace sniffer
