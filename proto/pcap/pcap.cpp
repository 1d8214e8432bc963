#include "proto/pcap/pcap.h"

#include <stdio_ext.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/name_services.h"
#include "proto/pcap/pcap_posix.h"

namespace capture {
namespace {

struct PcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};

struct ProgramFreer {
  void operator()(bpf_program* program) const { pcap_freecode(program); }
};

base::Error statusError(int status) {
  return base::Error(base::Format("%s(errnum=%d)", "", status));
}

}  // namespace

struct Pcap::Shared {
  std::mutex m;
  std::unique_ptr<pcap_t, PcapCloser> cptr;
};

Pcap::Pcap(std::string device) : Device(std::move(device)), shared_(std::make_shared<Shared>()) {}

// The handle goes with the shared state, once no break request holds it.
Pcap::~Pcap() = default;

pcap_t* Pcap::handle() const { return shared_->cptr.get(); }

base::Pair<std::unique_ptr<Pcap>> Pcap::Create(std::string device) {
  std::unique_ptr<Pcap> record(new Pcap(std::move(device)));
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  record->shared_->cptr.reset(pcap_create(record->Device.c_str(), errbuf));
  base::Error error;
  if (!record->shared_->cptr) error = base::Error(errbuf);
  return {std::move(record), std::move(error)};
}

base::Error Pcap::SetBufferSize(std::int32_t bytes) {
  if (bytes < 0) return base::Error("negative buffer size");
  if (const int status = pcap_set_buffer_size(handle(), bytes); status < 0) {
    return statusError(status);
  }
  return {};
}

base::Error Pcap::SetSnaplen(std::int32_t n) {
  if (const int status = pcap_set_snaplen(handle(), n); status != 0) return statusError(status);
  Snaplen = n;
  return {};
}

base::Error Pcap::SetTimeout(std::int32_t ms) {
  if (const int status = pcap_set_timeout(handle(), ms); status != 0) return statusError(status);
  Timeout = ms;
  return {};
}

base::Error Pcap::SetPromisc(bool on) {
  if (const int status = pcap_set_promisc(handle(), on ? 1 : 0); status != 0) {
    return statusError(status);
  }
  return {};
}

base::Error Pcap::Activate() {
  if (const int status = pcap_activate(handle()); status != 0) return statusError(status);
  datalinkType_ = pcap_datalink(handle());
  if (datalinkType_ < 0) return base::Error(base::Format("invalid DLT %d", datalinkType_));
  return {};
}

std::int32_t Pcap::Datalink() { return pcap_datalink(handle()); }

base::Error Pcap::GetErr() { return base::Error(pcap_geterr(handle())); }

base::Pair<std::uint32_t> Pcap::Setfilter(std::string expression) {
  // The compiler resolves protocol, service and host names.
  base::PinNameServices();
  bpf_program program{};
  if (pcap_compile(handle(), &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == -1) {
    return {0, GetErr()};
  }
  // libpcap installs a copy, so the compiled program goes on every way out.
  std::unique_ptr<bpf_program, ProgramFreer> compiled(&program);
  const std::uint32_t count = program.bf_len;
  if (pcap_setfilter(handle(), &program) == -1) return {0, GetErr()};
  Filters.push_back(std::move(expression));
  return {count, {}};
}

base::Pair<pcap_dumper_t*> Pcap::DumpFopen(int descriptor) {
  if (setnonblock_fd(descriptor, 0) < 0) return {nullptr, base::Error("setnonblock_fd(1) failed")};
  // Never closed: closing the stream would close the caller's descriptor,
  // and the writer serves until the process ends.
  FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    return {nullptr,
            base::Error(base::Format("fdopen of descriptor %d failed: %s", descriptor, reason))};
  }
  // The buffer lives as long as the stream, which is never closed; it is
  // the run's one allocation for the stream, made before anything is written.
  char* buffer = new char[kStreamBufferBytes];
  if (setvbuf(stream, buffer, _IOFBF, kStreamBufferBytes) != 0) {
    return {nullptr, base::Error("setvbuf failed")};
  }
  // Only the thread that runs Dump writes to the stream. The C library
  // would otherwise lock it around each of libpcap's two writes per packet
  // once a second thread exists, as the signal watcher does.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
  // The header is written through at once: a reader sees the stream's
  // format before the first packet, and a run whose filter is rejected
  // still leaves exactly the header.
  pcap_dumper_t* dumper = pcap_dump_fopen(handle(), stream);
  if (dumper == nullptr || pcap_dump_flush(dumper) != 0) {
    return {nullptr, base::Error("pcap_dump_fopen failed")};
  }
  if (setnonblock_fd(descriptor, 0) < 0) return {nullptr, base::Error("setnonblock_fd(2) failed")};
  datalinkType_ = pcap_datalink(handle());
  if (datalinkType_ < 0) {
    Close();
    return {nullptr, base::Error(base::Format("invalid DLT %d", datalinkType_))};
  }
  return {dumper, {}};
}

void Pcap::Dump(pcap_dumper_t* dumper) { do_dump(handle(), dumper); }

void Pcap::BreakLoop() {
  // The delivering thread shares the handle state, not this record, which
  // may be gone by the time it runs; holding the lock keeps Close from
  // releasing the handle under it, and a closed handle gets no request.
  auto deliver = [shared = shared_] {
    std::lock_guard lock(shared->m);
    if (shared->cptr) pcap_breakloop(shared->cptr.get());
  };
  try {
    std::thread(deliver).detach();
  } catch (const std::system_error&) {
    deliver();  // No thread to be had: the request still has to arrive.
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Pcap::Close() {
  std::lock_guard lock(shared_->m);
  shared_->cptr.reset();
}

}  // namespace capture
