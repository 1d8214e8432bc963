// The capture handle: one libpcap handle with the settings accepted so far,
// the writer that copies captured packets to a descriptor as a pcap stream,
// the capture loop, and the break request that stops it from another thread.
#pragma once

#include <pcap/pcap.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

// Not "pcap": libpcap declares ::pcap (the struct behind pcap_t).
namespace capture {

/// The size of the writer's stream buffer: a batch of packets that does not
/// fit costs a write per fill. Measured from 64 KiB to 4 MiB, every size
/// kept up with the capture alike, so the smallest it is.
inline constexpr std::size_t kStreamBufferBytes = std::size_t{64} * 1024;

/// libpcap's pcap writer on a descriptor: the dumper, the stream it writes
/// to and that stream's buffer, owned together. From the moment the stream
/// is opened it owns the descriptor: closing the writer (its destruction)
/// closes the dumper, which writes out what the buffer still holds and
/// closes the stream and the descriptor with it, and then frees the buffer,
/// each exactly once. A moved-from writer owns nothing. Move-only.
class DumpWriter {
 public:
  DumpWriter() = default;
  DumpWriter(DumpWriter&& other) noexcept;
  DumpWriter& operator=(DumpWriter&& other) noexcept;
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;
  ~DumpWriter();

  /// The dumper, or none while libpcap's writer is not attached yet.
  pcap_dumper_t* dumper() const { return dumper_; }

  /// How many records the capture loop and the drain have handed to the
  /// dumper.
  std::uint64_t Records() const { return records_; }

  /// Gives up ownership for good: the dumper, the stream and its buffer are
  /// never closed or freed and stay usable until the process ends. For an
  /// owner whose process ends without closing anything.
  void KeepOpenUntilExit();

 private:
  friend class Pcap;

  // Closes what is owned, the dumper (and with it the stream) or else the
  // bare stream, then frees the buffer.
  void close();

  std::unique_ptr<char[]> buffer_;
  std::FILE* stream_ = nullptr;    // closed through dumper_ once that exists
  pcap_dumper_t* dumper_ = nullptr;
  std::uint64_t records_ = 0;
  bool kept_ = false;  // by KeepOpenUntilExit: nothing is closed
};

/// How a capture loop ended.
enum class LoopEnd {
  kBreak,   // a break request stopped it
  kFailed,  // a capture error did, such as the interface going away
};

/// libpcap's counts for a handle since its activation, of packets that
/// passed the kernel's filter: received includes dropped, those the
/// kernel had no room for in the ring. Drops on the interface itself, of
/// packets no capture asked for, are not among them.
struct CaptureCounts {
  std::uint32_t received = 0;
  std::uint32_t dropped = 0;
};

/// One libpcap capture handle. Create, the setters, Activate, then
/// DumpFopen, Setfilter and Dump on the owner's thread; BreakLoop from any
/// thread while Dump runs; Close last. Every operation but Create, Close and
/// BreakLoop needs an open handle: callers must respect the order, the
/// operations do not check it.
///
/// Errors: a libpcap status code becomes "(errnum=N)"; libpcap's own texts
/// (Create, GetErr, Setfilter) are passed on unchanged.
class Pcap {
 public:
  /// Makes a record for the interface holding a new libpcap handle, or
  /// fails with libpcap's text when libpcap refuses the handle.
  static base::Result<std::unique_ptr<Pcap>> Create(std::string device);

  Pcap(const Pcap&) = delete;
  Pcap& operator=(const Pcap&) = delete;
  ~Pcap();

  /// The interface name given to Create.
  std::string Device;
  /// Every expression installed by Setfilter, oldest first.
  std::vector<std::string> Filters;
  /// The last snapshot length and read timeout (ms) libpcap accepted.
  std::int32_t Snaplen = 0;
  std::int32_t Timeout = 0;

  /// Before activation. A negative size fails with "negative buffer size"
  /// without asking libpcap. Not recorded.
  base::Error SetBufferSize(std::int32_t bytes);
  /// Before activation; on failure the recorded value stays.
  base::Error SetSnaplen(std::int32_t n);
  base::Error SetTimeout(std::int32_t ms);
  /// Before activation: promiscuous mode on or off (off unless asked).
  base::Error SetPromisc(bool on);

  /// Activates the handle; a warning from libpcap counts as a failure. A
  /// negative link-layer type afterwards fails with "invalid DLT N".
  base::Error Activate();

  /// libpcap's own explanation of why the last Activate failed: its error
  /// text, followed by the description of its status code where that says
  /// more ("socket: Operation not permitted (You don't have permission to
  /// perform this capture on that device)"). Empty before a failure and
  /// after a failure of the link type, which libpcap does not explain.
  const std::string& ActivateReason() const { return activate_reason_; }

  /// libpcap's link-layer type of the activated handle.
  std::int32_t Datalink();
  /// libpcap's error text for the handle.
  base::Error GetErr();

  /// Compiles the expression (optimised, netmask unknown) and installs it.
  /// Returns the optimised program's instruction count and appends the
  /// expression to Filters; on failure libpcap's text, with Filters and
  /// the installed filter unchanged.
  base::Result<std::uint32_t> Setfilter(std::string expression);

  /// Attaches libpcap's writer to the descriptor, in blocking mode, on a
  /// stream with a buffer of kStreamBufferBytes: the 24-byte file header
  /// has reached the descriptor when this returns; records go through the
  /// buffer (see Dump). The writer owns the descriptor from the stream's
  /// opening on (see DumpWriter); a failure before that leaves the
  /// descriptor the caller's, a later one closes it with the stream. The
  /// first failing step names itself in the error. Should the handle's link
  /// type be invalid, the handle is closed.
  base::Result<DumpWriter> DumpFopen(int descriptor);

  /// Runs the capture loop, writing every packet with the dumper, until a
  /// break request or a capture error, and says which. The stream's buffer
  /// is written out whenever it fills, after each batch of packets libpcap
  /// hands over, and once more when the loop ends, so no record waits in it
  /// while the capture waits for packets, and none is left in it on return.
  /// Nothing is allocated per packet.
  LoopEnd Dump(DumpWriter& writer);

  /// After Dump has returned on a break request: writes every packet the
  /// kernel captured up to until (a time stamp of the system clock) and
  /// had not handed over yet, the last block included, which the kernel
  /// hands over only up to one read timeout after its first packet. Takes
  /// at most twice the read timeout after until on an idle link, plus the
  /// time the writes take; ends early when the stream fails. The handle
  /// stays in non-blocking mode: it is meant for Stats and Close only.
  void Drain(DumpWriter& writer, std::chrono::system_clock::time_point until);

  /// libpcap's counts for the handle so far, or its error text.
  base::Result<CaptureCounts> Stats();

  /// Asks a running Dump to return. Safe from any thread, also racing with
  /// Close or the record's destruction; after Close it does nothing. The
  /// request is delivered by a detached thread; this returns after 1 ms
  /// without waiting for it.
  void BreakLoop();

  /// Releases the libpcap handle, waiting for a break request being
  /// delivered. A record without a handle is left alone.
  void Close();

 private:
  struct Shared;

  explicit Pcap(std::string device);
  pcap_t* handle() const;

  // The handle and the lock that guards its release, shared with the
  // threads that deliver break requests, which may outlive this record.
  std::shared_ptr<Shared> shared_;
  std::string activate_reason_;
  std::int32_t datalinkType_ = -1;  // NOLINT(readability-identifier-naming): its documented name
};

}  // namespace capture
