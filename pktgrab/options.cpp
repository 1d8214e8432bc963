#include "pktgrab/options.h"

#include "aws/client.h"
#include "log/log.h"
#include "pktgrab/build_info.h"
#include "pktgrab/notices.h"

namespace pktgrab {

std::string termsNotice() {
  return std::string("pktgrab: usage terms\n\n") + kCopyright +
         " All rights reserved.\n"
         "\n"
         "pktgrab is distributed only as part of the product it ships with and may be\n"
         "used only together with that product, on hosts and networks that you operate\n"
         "or are authorised to monitor. Packet captures can hold personal data and\n"
         "secrets; you are responsible for handling them lawfully.\n"
         "\n"
         "The program is provided \"as is\", without warranty of any kind, express or\n"
         "implied. In no event shall the authors be liable for any claim, damages or\n"
         "other liability arising from its use.";
}

namespace {

Options& processOptions() {
  static Options values;
  return values;
}

config::Config& processOptionSet() {
  // Never destroyed: its options point into the process-wide values.
  static auto* set = [] {
    auto* made = new config::Config();
    // A fleet starting at once may be throttled for a while: say so, so
    // that a slow start is explained.
    made->hooks.new_parameter_store_client = [] {
      return aws::NewClient([](const std::string& line) { logging::Warnln(line); });
    };
    return made;
  }();
  return *set;
}

}  // namespace

void presetIdentity(config::Config& set) {
  set.Name = kName;
  set.Version = config::Version{std::string(releaseVersion())};
  set.Synopsis = kSynopsis;
  set.BuildVersion = std::string(buildLine());
  set.EnvPrefix = kEnvPrefix;
}

void registerOptions(config::Config& set, Options& values) {
  set.Init();
  set.Hide({"license", "q", "p", "n"});
  set.BoolVar(&values.license, "license", false, "Print the usage terms of this program");
  set.Uint64Var(&values.buffer_mib, "B", 2, "Capture buffer size, in MiB");
  // 64 KiB plus 16, deliberately not 65535 or 65536.
  set.Uint64Var(&values.snaplen, "s", 65552, "Capture snapshot length, in bytes");
  set.StringVar(&values.interface, "i", "", "Network interface name");
  set.StringVar(&values.filter, "f", "", "Packet filter in libpcap filter syntax");
  set.StringVar(&values.write_file, "w", "", "Name of file to save");
  set.BoolVar(&values.quiet, "q", true, "(no effect) Be quiet");
  set.BoolVar(&values.no_promisc, "p", true, "(no effect) Don't capture in promiscuous mode");
  set.BoolVar(&values.pcapng, "n", true, "(no effect) Use pcapng format");
}

void configInit(config::Config& set, Options& values,
                std::optional<std::vector<std::string>> arguments) {
  presetIdentity(set);
  registerOptions(set, values);
  const base::Error error = arguments ? set.Parse(*arguments) : set.Parse();
  if (error) logging::Fatal(error);
  if (values.license) {
    // The notices of the linked libraries must travel with every copy.
    set.hooks.write_output(termsNotice() + "\n" + std::string(thirdPartyNotices()));
    set.hooks.exit(0);
  }
}

void configInit() { configInit(processOptionSet(), processOptions()); }

const Options& options() { return processOptions(); }

std::int32_t lowInt32(std::uint64_t value) {
  // Conversion to a narrower signed type is modular since C++20.
  return static_cast<std::int32_t>(value);
}

std::int32_t bufferBytes(std::uint64_t mib) { return lowInt32(mib * 1048576u); }

}  // namespace pktgrab
