#include "pktgrab/options.h"

#include <string_view>
#include <utility>
#include <variant>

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

// A switch, its place in Options and its default.
struct SwitchOption {
  bool Options::*value;
  bool default_value;
};

// A number, its place in Options and its default, and where the run takes
// it: narrow cuts it to the setting's signed 32 bits. No setting: the run
// does not read it.
struct NumberOption {
  std::uint64_t Options::*value;
  std::uint64_t default_value;
  std::int32_t CaptureSettings::*setting = nullptr;
  std::int32_t (*narrow)(std::uint64_t) = nullptr;
};

// A text, its place in Options and its default, and the setting that takes
// it unchanged; none when the run does not read it.
struct TextOption {
  std::string Options::*value;
  std::string_view default_value;
  std::string CaptureSettings::*setting = nullptr;
};

// One of the tool's options as data: registration, hiding and what the run
// takes from it all read the table below, so that an option is declared once.
struct ToolOption {
  std::string_view name;
  std::variant<SwitchOption, NumberOption, TextOption> kind;
  std::string_view usage;
  bool hidden = false;  // left out of -help and -help-json
};

constexpr bool kHidden = true;

// In the order they are registered after the built-in ones.
constexpr ToolOption kToolOptions[] = {
    {"license", SwitchOption{&Options::license, false}, "Print the usage terms of this program",
     kHidden},
    {"B", NumberOption{&Options::buffer_mib, 2, &CaptureSettings::buffer_bytes, bufferBytes},
     "Capture buffer size, in MiB"},
    // 64 KiB plus 16, deliberately not 65535 or 65536.
    {"s", NumberOption{&Options::snaplen, 65552, &CaptureSettings::snaplen, lowInt32},
     "Capture snapshot length, in bytes"},
    {"i", TextOption{&Options::interface, "", &CaptureSettings::interface},
     "Network interface name"},
    {"f", TextOption{&Options::filter, "", &CaptureSettings::filter},
     "Packet filter in libpcap filter syntax"},
    {"w", TextOption{&Options::write_file, ""}, "Name of file to save"},
    {"q", SwitchOption{&Options::quiet, true}, "(no effect) Be quiet", kHidden},
    {"p", SwitchOption{&Options::no_promisc, true}, "(no effect) Don't capture in promiscuous mode",
     kHidden},
    {"n", SwitchOption{&Options::pcapng, true}, "(no effect) Use pcapng format", kHidden},
};

base::Error registerOption(config::Config& set, Options& values, const ToolOption& entry) {
  std::string name(entry.name);
  std::string usage(entry.usage);
  if (const auto* option = std::get_if<SwitchOption>(&entry.kind)) {
    return set.BoolVar(&(values.*option->value), std::move(name), option->default_value,
                       std::move(usage));
  }
  if (const auto* option = std::get_if<NumberOption>(&entry.kind)) {
    return set.Uint64Var(&(values.*option->value), std::move(name), option->default_value,
                         std::move(usage));
  }
  const auto& option = std::get<TextOption>(entry.kind);
  return set.StringVar(&(values.*option.value), std::move(name), std::string(option.default_value),
                       std::move(usage));
}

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

base::Error registerOptions(config::Config& set, Options& values) {
  set.Init();
  for (const ToolOption& entry : kToolOptions) {
    if (entry.hidden) set.Hide({entry.name});
  }
  for (const ToolOption& entry : kToolOptions) {
    if (auto error = registerOption(set, values, entry)) return error;
  }
  return {};
}

void configInit(config::Config& set, Options& values, const std::vector<std::string>& arguments) {
  presetIdentity(set);
  if (const base::Error error = registerOptions(set, values)) logging::Fatal(error);
  if (const base::Error error = set.Parse(arguments)) logging::Fatal(error);
  if (values.license) {
    // The notices of the linked libraries must travel with every copy.
    set.hooks.write_output(termsNotice() + "\n" + std::string(thirdPartyNotices()));
    set.hooks.exit(0);
  }
}

void configInit(const std::vector<std::string>& arguments) {
  configInit(processOptionSet(), processOptions(), arguments);
}

const Options& options() { return processOptions(); }

CaptureSettings captureSettings(const Options& values) {
  CaptureSettings settings;
  for (const ToolOption& entry : kToolOptions) {
    if (const auto* number = std::get_if<NumberOption>(&entry.kind); number && number->setting) {
      settings.*number->setting = number->narrow(values.*number->value);
    } else if (const auto* text = std::get_if<TextOption>(&entry.kind); text && text->setting) {
      settings.*text->setting = values.*text->value;
    }
  }
  return settings;
}

std::int32_t lowInt32(std::uint64_t value) {
  // Conversion to a narrower signed type is modular since C++20.
  return static_cast<std::int32_t>(value);
}

std::int32_t bufferBytes(std::uint64_t mib) { return lowInt32(mib * 1048576u); }

}  // namespace pktgrab
