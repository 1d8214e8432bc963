#include "config/config.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "config/config_file.h"
#include "config/usage.h"

namespace config {
namespace {

// Its set mark tells a list someone gave from the preset one.
constexpr std::string_view kConfigFileOption = "config-file";

// The built-in options have fixed names and go first into an empty set:
// one that fails to register is a fault of Init.
void builtIn(const base::Error& error) {
  assert(error.ok() && "a built-in option registers");
  static_cast<void>(error);
}

void writeStandardOutput(std::string_view text) {
  // Errors are not checked: there is nobody left to tell.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

ActionSwitches& actionSwitches() {
  static ActionSwitches switches;
  return switches;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

ProcessHooks::ProcessHooks()
    : environment(processEnvironment),
      // The client lives above config/: the program wires its own in.
      new_parameter_store_client(
          [] { return base::Result<std::unique_ptr<ParameterStoreClient>>{}; }),
      write_output(writeStandardOutput),
      exit([](int status) { std::exit(status); }) {}

void Config::Init() {
  if (flags_) return;
  flags_ = std::make_unique<FlagSet>(Name);
  ActionSwitches& actions = actionSwitches();
  builtIn(flags_->StringVar(&ConfigFile, std::string(kConfigFileOption), ConfigFile,
                            "Read configuration from this array of files"));
  builtIn(flags_->BoolVar(
      &ConfigFileStrict, "config-file-strict", true,
      "Return an error if any of config-file files don't exist or can't be read from"));
  builtIn(flags_->StringVar(&ParameterStorePrefix, "parameter-store-prefix", ParameterStorePrefix,
                            "Parameter store prefixes comma separated"));
  builtIn(flags_->BoolVar(&actions.show_version, "version", actions.show_version,
                          "Show version and exit"));
  builtIn(flags_->BoolVar(&actions.show_build_version, "build-version", actions.show_build_version,
                          "Show build version and exit"));
  builtIn(
      flags_->BoolVar(&actions.show_help, "help", actions.show_help, "Show this usage message"));
  builtIn(flags_->BoolVar(&actions.show_help, "h", actions.show_help, "Show this usage message"));
  builtIn(flags_->BoolVar(&actions.show_help_json, "help-json", actions.show_help_json,
                          "Show this usage message as JSON"));
  hidden_.emplace_back("h");
  hidden_.emplace_back("build-version");
}

void Config::Hide(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) hidden_.emplace_back(name);
}

base::Error Config::BoolVar(bool* variable, std::string name, bool default_value,
                            std::string usage) {
  Init();
  return flags_->BoolVar(variable, std::move(name), default_value, std::move(usage));
}

base::Error Config::Uint64Var(std::uint64_t* variable, std::string name,
                              std::uint64_t default_value, std::string usage) {
  Init();
  return flags_->Uint64Var(variable, std::move(name), default_value, std::move(usage));
}

base::Error Config::StringVar(std::string* variable, std::string name, std::string default_value,
                              std::string usage) {
  Init();
  return flags_->StringVar(variable, std::move(name), std::move(default_value), std::move(usage));
}

base::Error Config::Set(std::string_view name, std::string_view text) {
  Init();
  return flags_->Set(name, text);
}

base::Error Config::Parse(const std::vector<std::string>& arguments) {
  Init();
  if (EnvPrefix.find('=') != std::string::npos) {
    return base::Error("invalid character in environment prefix: '='");
  }
  file_contents_.clear();
  if (auto error = firstPass(arguments)) return error;
  // The first pass has left the prefix as the environment or a file gave it.
  if (!ParameterStorePrefix.empty()) {
    if (auto error = createParameterStoreClient()) return error;
  }
  if (auto error = flags_->Parse(arguments)) return error;

  const ActionSwitches& actions = actionSwitches();
  if (actions.show_version) return finish(base::Format("%s version %v\n", Name, Version));
  if (actions.show_build_version) return finish(BuildVersion + "\n");

  (void)setMultiple(Normalize(hooks.environment()));
  base::Error files_error = readConfigFiles();
  file_contents_.clear();  // up to 16 MiB each, not needed past this point
  if (files_error) return files_error;

  if (!ParameterStorePrefix.empty() && !ssm_client_) {
    if (auto error = createParameterStoreClient()) return error;
  }
  base::Result<StoredValues> stored = readParameterStore(ssm_client_.get(), ParameterStorePrefix);
  // Nothing needs the client once the store is read, and it holds the
  // credentials: they go with it.
  ssm_client_.reset();
  if (!stored) return std::move(stored.error());
  // As in a file, a value with a NUL is refused whether or not a higher
  // source overrides it.
  for (const auto& [name, text] : stored->table) {
    if (flags_->Lookup(name) == nullptr) continue;
    if (auto error = refuseNulValue(name, text, "parameter " + stored->names[name])) return error;
  }
  (void)setMultiple(stored->table);

  if (actions.show_help_json) return finish(marshal());
  if (actions.show_help) return finish(usageText(identity(), *flags_, Listing(hidden_)));
  return {};
}

// Reads the arguments, the environment and the files once, only for their
// values: set marks and ConfigFile are put back afterwards, the values are
// not. That is how the environment or a file can turn on an action switch
// or name the parameter-store prefix before the second pass looks.
base::Error Config::firstPass(const std::vector<std::string>& arguments) {
  const FlagSet::SetMarks saved = flags_->SetNames();
  const std::string saved_config_file = ConfigFile;
  auto restore = [&] {
    flags_->RestoreSetMarks(saved);
    ConfigFile = saved_config_file;
  };

  if (auto error = flags_->Parse(arguments)) {
    restore();
    return error;
  }
  flags_->RestoreSetMarks(saved);
  (void)setMultiple(Normalize(hooks.environment()));
  flags_->RestoreSetMarks(saved);
  if (auto error = readConfigFiles()) {
    restore();
    return error;
  }
  restore();
  return {};
}

base::Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return {};
  // Split once: a file that sets config-file does not extend this list.
  for (const std::string& path : base::SplitAtCommas(ConfigFile)) {
    auto [entry, added] = file_contents_.try_emplace(path);
    if (added) entry->second = loadFile(path);
    // A missing file of a list that was only preset is no one's mistake.
    const bool strict = ConfigFileStrict && flagWasSet(*flags_, kConfigFileOption);
    if (auto error = applyFile(*flags_, path, entry->second, strict)) return error;
  }
  return {};
}

base::Error Config::createParameterStoreClient() {
  auto client = hooks.new_parameter_store_client();
  if (!client) return std::move(client.error());
  if (!*client) return base::Error("failed to create ssm client");
  ssm_client_ = std::move(*client);
  return {};
}

base::Error Config::finish(std::string_view output) const {
  hooks.write_output(output);
  hooks.exit(0);
  return {};
}

ProgramIdentity Config::identity() const {
  return {Name, Version.String(), Synopsis, BuildVersion};
}

std::map<std::string, std::string> Config::Normalize(
    const std::vector<std::string>& environment) const {
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, std::string> values;
  for (const std::string& entry : environment) {
    if (!entry.starts_with(prefix)) continue;
    const std::size_t equals = entry.find('=', prefix.size());
    if (equals == std::string::npos) continue;
    std::string name = entry.substr(prefix.size(), equals - prefix.size());
    for (char& c : name) c = c == '_' ? '-' : base::AsciiLower(c);
    values[std::move(name)] = entry.substr(equals + 1);
  }
  return values;
}

base::Error Config::setMultiple(const std::map<std::string, std::string>& values) {
  Init();
  if (values.empty()) return {};
  // Marks put by this call do not count: only what was set before it.
  const auto already_set = flags_->SetNames();
  base::Error last;
  for (const auto& [name, text] : values) {
    if (already_set.contains(name)) continue;
    if (auto error = flags_->Set(name, text)) last = std::move(error);
  }
  return last;
}

std::string Config::marshal() {
  Init();
  return config::marshal(identity(), *flags_, Listing(hidden_));
}

}  // namespace config
