// A program's option set: its identity, its registered options and the
// built-in ones, and Parse, which fills them from the command line, the
// environment, JSON configuration files and the parameter store.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_file.h"
#include "config/flags.h"
#include "config/parameter_store.h"
#include "config/usage.h"

namespace config {

/// A program version; String gives the text unchanged.
struct Version {
  std::string text;
  std::string String() const { return text; }
};

/// The switches of the built-in options that end the process. They exist
/// once per process and are shared by every Config.
struct ActionSwitches {
  bool show_version = false;
  bool show_build_version = false;
  bool show_help = false;  // set by both -help and -h
  bool show_help_json = false;
};
ActionSwitches& actionSwitches();

/// The process's surroundings that Parse reads or acts on. The defaults are
/// the real ones; tests replace them.
struct ProcessHooks {
  /// The environment entries ("NAME=value") in the order the process lists them.
  std::function<std::vector<std::string>()> environment;
  /// Makes the parameter-store client when a prefix asks for one. The
  /// default gives none, which fails the parse: the program sets its own.
  std::function<base::Result<std::unique_ptr<ParameterStoreClient>>()> new_parameter_store_client;
  /// Writes all of the text to standard output and flushes it.
  std::function<void(std::string_view)> write_output;
  /// Ends the process. Should one return (a test's fake), Parse returns at
  /// once with no error.
  std::function<void(int)> exit;

  ProcessHooks();
};

/// The process environment, in its own order.
std::vector<std::string> processEnvironment();

/// One option set. Fill in the identity and presets, call Init, register
/// and Hide options, then Parse once. Built and parsed on one thread before
/// others start; not copyable or movable, since the options point into it.
class Config {
 public:
  std::string Name;
  config::Version Version;
  std::string Synopsis;
  std::string ConfigFile;            // comma-separated paths; option config-file
  std::string EnvPrefix;             // variables "<EnvPrefix>_NAME" set options
  std::string ParameterStorePrefix;  // comma-separated paths; option parameter-store-prefix
  std::string BuildVersion;
  bool ConfigFileStrict = false;  // option config-file-strict, default true

  ProcessHooks hooks;

  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  /// Creates the option parser and registers the built-in options, once;
  /// later calls do nothing. ConfigFile and ParameterStorePrefix as preset
  /// now become their options' defaults.
  void Init();

  /// Appends names to the hidden list; unknown names are harmless.
  void Hide(std::initializer_list<std::string_view> names);
  const std::vector<std::string>& hidden() const { return hidden_; }

  /// Registration; each calls Init first and fails as FlagSet::Var does (a
  /// duplicate name, or one that begins with "-" or holds "="). A value
  /// holder of the program's own is registered with flags()->Var after Init.
  base::Error BoolVar(bool* variable, std::string name, bool default_value, std::string usage);
  base::Error Uint64Var(std::uint64_t* variable, std::string name, std::uint64_t default_value,
                        std::string usage);
  base::Error StringVar(std::string* variable, std::string name, std::string default_value,
                        std::string usage);

  /// Sets an option by name, as every source does (see FlagSet::Set).
  base::Error Set(std::string_view name, std::string_view text);

  /// The option parser; null before Init.
  FlagSet* flags() { return flags_.get(); }
  const FlagSet* flags() const { return flags_.get(); }

  /// The parameter-store client while Parse reads the store; null before,
  /// and again once the store has been read and the client released.
  ParameterStoreClient* ssmClient() const { return ssm_client_.get(); }

  /// Fills the options from the arguments (those after the program's
  /// name), then the environment, the configuration files and the parameter
  /// store. Ends the process for -version, -build-version, -help/-h and
  /// -help-json; otherwise returns the first error. Call once.
  base::Error Parse(const std::vector<std::string>& arguments);

  /// Option values from environment entries "<EnvPrefix>_NAME=value": the
  /// name lowered with "_" as "-"; a later entry of a name wins.
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& environment) const;

  /// Sets every option of the table that bears no set mark; returns the
  /// last failure.
  base::Error setMultiple(const std::map<std::string, std::string>& values);

  /// The compact usage JSON document of the options not hidden, ending in
  /// a newline, as -help-json writes it.
  std::string marshal();

 private:
  base::Error firstPass(const std::vector<std::string>& arguments);
  base::Error readConfigFiles();
  base::Error createParameterStoreClient();
  /// Writes the output of an action and ends the process; returns (no
  /// error) only when a test's exit hook does.
  base::Error finish(std::string_view output) const;
  ProgramIdentity identity() const;

  std::unique_ptr<FlagSet> flags_;
  std::vector<std::string> hidden_;
  std::unique_ptr<ParameterStoreClient> ssm_client_;
  // What each configuration file gave in this parse, by path: both passes
  // over the sources see the same content, even from a pipe.
  std::map<std::string, base::Result<FileContent>> file_contents_;
};

}  // namespace config
