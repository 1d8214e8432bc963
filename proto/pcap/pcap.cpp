#include "proto/pcap/pcap.h"

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/name_services.h"
#include "base/system_error.h"
#include "proto/pcap/pcap_posix.h"

namespace capture {
namespace {

struct PcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};

// A filter program compiled for a handle, freed when it goes: libpcap
// installs a copy of it.
class CompiledProgram {
 public:
  CompiledProgram() = default;
  CompiledProgram(const CompiledProgram&) = delete;
  CompiledProgram& operator=(const CompiledProgram&) = delete;
  ~CompiledProgram() {
    if (compiled_) pcap_freecode(&program_);
  }

  /// pcap_compile, optimised and without a netmask; false on its failure.
  bool Compile(pcap_t* handle, const std::string& expression) {
    compiled_ = pcap_compile(handle, &program_, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != -1;
    return compiled_;
  }
  bpf_program* get() { return &program_; }

 private:
  bpf_program program_{};
  bool compiled_ = false;
};

base::Error statusError(int status) {
  return base::Error(base::Format("%s(errnum=%d)", "", status));
}

// libpcap's text for a failed call and the description of its status,
// each once: for most codes they are the same words.
std::string explainStatus(int status, const std::string& text) {
  std::string description = pcap_statustostr(status);
  if (text.empty()) return description;
  if (text.find(description) != std::string::npos) return text;
  return text + " (" + description + ")";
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

base::Result<std::unique_ptr<Pcap>> Pcap::Create(std::string device) {
  std::unique_ptr<Pcap> record(new Pcap(std::move(device)));
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  record->shared_->cptr.reset(pcap_create(record->Device.c_str(), errbuf));
  if (!record->shared_->cptr) return base::Failure(std::string(errbuf));
  return record;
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
  if (const int status = pcap_activate(handle()); status != 0) {
    activate_reason_ = explainStatus(status, pcap_geterr(handle()));
    return statusError(status);
  }
  datalinkType_ = pcap_datalink(handle());
  if (datalinkType_ < 0) return base::Error(base::Format("invalid DLT %d", datalinkType_));
  return {};
}

std::int32_t Pcap::Datalink() { return pcap_datalink(handle()); }

base::Error Pcap::GetErr() { return base::Error(pcap_geterr(handle())); }

base::Result<std::uint32_t> Pcap::Setfilter(std::string expression) {
  // The compiler resolves protocol, service and host names.
  base::PinNameServices();
  CompiledProgram program;
  if (!program.Compile(handle(), expression)) return base::Failure(GetErr());
  const std::uint32_t count = program.get()->bf_len;
  if (pcap_setfilter(handle(), program.get()) == -1) return base::Failure(GetErr());
  Filters.push_back(std::move(expression));
  return count;
}

DumpWriter::DumpWriter(DumpWriter&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      stream_(std::exchange(other.stream_, nullptr)),
      dumper_(std::exchange(other.dumper_, nullptr)),
      records_(std::exchange(other.records_, 0)),
      kept_(std::exchange(other.kept_, false)) {}

DumpWriter& DumpWriter::operator=(DumpWriter&& other) noexcept {
  if (this != &other) {
    close();
    buffer_ = std::move(other.buffer_);
    stream_ = std::exchange(other.stream_, nullptr);
    dumper_ = std::exchange(other.dumper_, nullptr);
    records_ = std::exchange(other.records_, 0);
    kept_ = std::exchange(other.kept_, false);
  }
  return *this;
}

DumpWriter::~DumpWriter() { close(); }

void DumpWriter::close() {
  if (kept_) return;
  // The dumper is the stream to libpcap: closing it closes the stream, and
  // closing the stream a second time would be a double close.
  if (dumper_ != nullptr) {
    pcap_dump_close(dumper_);
  } else if (stream_ != nullptr) {
    std::fclose(stream_);
  }
  dumper_ = nullptr;
  stream_ = nullptr;
  // Only now: the stream writes its buffer out as it closes.
  buffer_.reset();
}

void DumpWriter::KeepOpenUntilExit() {
  // Deliberately leaked, all three; the stream still points at the buffer.
  (void)buffer_.release();
  kept_ = true;
}

base::Result<DumpWriter> Pcap::DumpFopen(int descriptor) {
  if (setnonblock_fd(descriptor, 0) < 0) return base::Failure("setnonblock_fd(1) failed");
  DumpWriter writer;
  writer.stream_ = fdopen(descriptor, "wb");
  if (writer.stream_ == nullptr) {
    return base::Failure(base::Format("fdopen of descriptor %d failed: %s", descriptor,
                                      base::SystemErrorText(errno)));
  }
  // The run's one allocation for the stream, made before anything is
  // written; it lives as long as the stream.
  writer.buffer_ = std::make_unique_for_overwrite<char[]>(kStreamBufferBytes);
  if (setvbuf(writer.stream_, writer.buffer_.get(), _IOFBF, kStreamBufferBytes) != 0) {
    return base::Failure("setvbuf failed");
  }
  // Only the thread that runs Dump writes to the stream. The C library
  // would otherwise lock it around each of libpcap's two writes per packet
  // once a second thread exists, as the signal watcher does.
  __fsetlocking(writer.stream_, FSETLOCKING_BYCALLER);
  // The header is written through at once: a reader sees the stream's
  // format before the first packet, and a run whose filter is rejected
  // still leaves exactly the header.
  writer.dumper_ = pcap_dump_fopen(handle(), writer.stream_);
  if (writer.dumper_ == nullptr || pcap_dump_flush(writer.dumper_) != 0) {
    return base::Failure("pcap_dump_fopen failed");
  }
  if (setnonblock_fd(descriptor, 0) < 0) return base::Failure("setnonblock_fd(2) failed");
  datalinkType_ = pcap_datalink(handle());
  if (datalinkType_ < 0) {
    Close();
    return base::Failure(base::Format("invalid DLT %d", datalinkType_));
  }
  return writer;
}

LoopEnd Pcap::Dump(DumpWriter& writer) {
  DumpTarget target{handle(), writer.dumper_, writer.records_};
  const int ended = do_dump(&target);
  writer.records_ = target.records;
  return ended == PCAP_ERROR_BREAK ? LoopEnd::kBreak : LoopEnd::kFailed;
}

void Pcap::Drain(DumpWriter& writer, std::chrono::system_clock::time_point until) {
  {
    // Non-blocking mode closes the descriptor that pcap_breakloop writes
    // to, so not while a break request is being delivered.
    std::lock_guard lock(shared_->m);
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(handle(), 1, errbuf) != 0) return;
  }
  // Twice the read timeout: the kernel's block timer runs at its own
  // granularity, which may add up to one more.
  const auto settle = 2 * std::chrono::milliseconds(std::max(Timeout, 1));
  // steady_clock is CLOCK_MONOTONIC, the clock the drain waits by.
  const auto settled =
      std::chrono::steady_clock::now() + (until + settle - std::chrono::system_clock::now());
  const auto until_us =
      std::chrono::duration_cast<std::chrono::microseconds>(until.time_since_epoch()).count();
  const auto settled_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(settled.time_since_epoch()).count();
  const timeval until_stamp{static_cast<time_t>(until_us / 1'000'000),
                            static_cast<suseconds_t>(until_us % 1'000'000)};
  const timespec settled_at{static_cast<time_t>(settled_ns / 1'000'000'000),
                            static_cast<long>(settled_ns % 1'000'000'000)};

  DumpTarget target{handle(), writer.dumper_, writer.records_};
  do_drain(&target, until_stamp, settled_at);
  writer.records_ = target.records;
}

base::Result<CaptureCounts> Pcap::Stats() {
  pcap_stat counts{};
  if (pcap_stats(handle(), &counts) != 0) return base::Failure(GetErr());
  return CaptureCounts{counts.ps_recv, counts.ps_drop};
}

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
  // A pause, not a join: in the usual case the new thread has passed the
  // request on by the time the caller goes on, so the loop is already
  // ending; yet a delivery that is slow to be scheduled, or waits for the
  // lock while Close releases the handle, never holds the caller up.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Pcap::Close() {
  std::lock_guard lock(shared_->m);
  shared_->cptr.reset();
}

}  // namespace capture
