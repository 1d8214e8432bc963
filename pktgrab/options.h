// The capture tool's options: the values the run reads, declared once in a
// table that drives their registration, their hiding and what the run takes
// from them, and configInit, which fills them from every source and handles
// -license.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace pktgrab {

inline constexpr char kName[] = "pktgrab";
inline constexpr char kSynopsis[] =
    "a packet-capture helper that writes a pcap stream to standard output";
inline constexpr char kEnvPrefix[] = "NV";
inline constexpr char kCopyright[] = "Copyright (c) 2026 The pktgrab Authors.";

/// The usage terms printed by -license, without the newline that follows
/// them on output.
std::string termsNotice();

/// The option values. Written once by configInit before any other thread
/// starts, read-only afterwards.
struct Options {
  bool license = false;
  std::uint64_t buffer_mib = 0;  // -B
  std::uint64_t snaplen = 0;     // -s
  std::string interface;         // -i
  std::string filter;            // -f
  // Accepted for the familiar command line; none of them is ever read.
  std::string write_file;  // -w: the stream always goes to standard output
  bool quiet = false;      // -q
  bool no_promisc = false; // -p: the capture is never promiscuous anyway
  bool pcapng = false;     // -n: the stream is always pcap
};

/// What the run hands to the opener and the filter step.
struct CaptureSettings {
  std::string interface;
  std::string filter;
  std::int32_t buffer_bytes = 0;
  std::int32_t snaplen = 0;
};

/// Fills in the tool's name, version, synopsis, build line and environment
/// prefix; the configuration file and parameter-store prefix stay empty.
void presetIdentity(config::Config& set);

/// Hides the tool's hidden options (license, q, p, n), then registers all
/// of its options, in order, after the built-in ones (Init is called
/// first). Fails as registration does, for a name taken or malformed.
base::Error registerOptions(config::Config& set, Options& values);

/// presetIdentity, registerOptions, then Parse of the arguments (those
/// after the program's name) and -license. A failure ends the process with
/// a FATAL line; -license writes the terms notice, then the notices of the
/// linked libraries, through the set's output hook and ends the process
/// with status 0 through its exit hook.
void configInit(config::Config& set, Options& values, const std::vector<std::string>& arguments);

/// configInit on the process-wide option set and values.
void configInit(const std::vector<std::string>& arguments);

/// The process-wide values, complete once configInit has returned.
const Options& options();

/// The settings the values give: the texts unchanged, -B as bytes and -s
/// cut to signed 32 bits.
CaptureSettings captureSettings(const Options& values);

/// The capture buffer in bytes for the opener: B MiB computed on 64 bits,
/// then the low 32 bits as a signed number (so 2048 MiB turns negative and
/// 4096 MiB gives 0).
std::int32_t bufferBytes(std::uint64_t mib);

/// The low 32 bits of value as a signed number.
std::int32_t lowInt32(std::uint64_t value);

}  // namespace pktgrab
