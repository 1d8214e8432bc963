/*
 * Tests Config, which gathers option values from the command line, the environment (variables
 * under EnvPrefix), configuration files and parameter-store paths. A value from a higher of these
 * sources is never replaced by a lower one. Parse makes two passes over the sources, the first to
 * learn the file list and store prefixes. Version and build-version end the run early, while help
 * and help-json run only after every source. Harness replaces the process: environment, output,
 * exit and store client come from hooks that point into its own fields. actionSwitches() is
 * process-wide state it clears at both ends of each test.
 */
#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace config {
namespace {

using Values = std::map<std::string, std::string>;

// A parameter store holding parameters by full name; answers every path
// with all names under it, one page, and records the paths asked for.
struct StoreFake : ParameterStoreClient {
  // Matching is a plain prefix test on the full name, so a request for /a/ also returns /a/sub/m.
  // The path is recorded before answering, so paths_asked_ lists every request in order.
  base::Result<std::optional<ParametersPage>> GetParametersByPath(
      const GetParametersByPathRequest& request) override {
    paths->push_back(request.Path);
    ParametersPage page;
    for (const auto& [name, value] : *parameters) {
      if (name.starts_with(request.Path)) page.Parameters.push_back(Parameter{name, value});
    }
    return page;
  }

  // Both point into the Harness that made the client, which must outlive it.
  const Values* parameters;
  std::vector<std::string>* paths;
};

// An option set with made-up options of every kind (a hidden switch, an
// upper-case number, texts, switches that default to on), with the process
// around it replaced: a given environment, output into a string, an exit
// that only records its status, and a fake parameter store.
struct Harness {
  // Every hook captures this, so a Harness must stay where it was built. Tests that need a clean
  // state build a fresh one instead of copying.
  Harness() {
    // actionSwitches() outlives any Config, so it is cleared here and in the destructor. This
    // keeps one test's -help or -version from reaching the next.
    actionSwitches() = {};
    config_.Name = "brewer";
    config_.Version = {"3.1.4"};
    config_.Synopsis = "a tea maker";
    config_.EnvPrefix = "TEA";
    config_.BuildVersion = "#Built Mon Jan 1 00:00:00 +0000 2024 on a test host";
    // The environment is read when Parse calls the hook, so tests may fill environment_ after
    // construction.
    config_.hooks.environment = [this] { return environment_; };
    config_.hooks.write_output = [this](std::string_view text) { output_ += text; };
    config_.hooks.exit = [this](int status) { exits_.push_back(status); };
    // Counts each creation, even a failing one, and fails with client_error_ when it tests true.
    config_.hooks.new_parameter_store_client =
        [this]() -> base::Result<std::unique_ptr<ParameterStoreClient>> {
      ++clients_created_;
      if (client_error_) return base::Failure(client_error_);
      auto client = std::make_unique<StoreFake>();
      client->parameters = &parameters_;
      client->paths = &paths_asked_;
      return client;
    };
  }
  ~Harness() { actionSwitches() = {}; }

  void registerOptions() {
    // Init comes first to register the built-in options. Hide names options before they exist; the
    // hidden list keeps that order after Init's own entries, as InitRegistersTheBuiltInsOnce
    // shows.
    config_.Init();
    config_.Hide({"verbose", "lid", "sugar", "warm"});
    EXPECT_TRUE(config_.BoolVar(&verbose_, "verbose", false, "Say what happens").ok());
    EXPECT_TRUE(config_.Uint64Var(&K_, "K", 2, "Kettle size, in litres").ok());
    EXPECT_TRUE(config_.Uint64Var(&cups_, "cups", 4096, "Cups to pour").ok());
    EXPECT_TRUE(config_.StringVar(&t_, "t", "", "Tea to brew").ok());
    EXPECT_TRUE(config_.StringVar(&m_, "m", "", "Milk to add").ok());
    EXPECT_TRUE(config_.StringVar(&o_, "o", "", "Cup to pour into").ok());
    EXPECT_TRUE(config_.BoolVar(&lid_, "lid", true, "(no effect) Close the lid").ok());
    EXPECT_TRUE(config_.BoolVar(&sugar_, "sugar", true, "(no effect) Add sugar").ok());
    EXPECT_TRUE(config_.BoolVar(&warm_, "warm", true, "(no effect) Warm the pot").ok());
  }

  std::string file(const std::string& name, const std::string& content) {
    return temp_.Write(name, content);
  }

  test_support::TempDir temp_;
  const std::string dir_ = temp_.Path();
  Config config_;
  std::vector<std::string> environment_;
  std::string output_;
  std::vector<int> exits_;
  Values parameters_;
  std::vector<std::string> paths_asked_;
  int clients_created_ = 0;
  base::Error client_error_;

  bool verbose_ = false, lid_ = false, sugar_ = false, warm_ = false;
  std::uint64_t K_ = 0, cups_ = 0;
  std::string t_, m_, o_;
};

class ConfigTest : public ::testing::Test, protected Harness {};

// Calling Init twice adds no duplicates, and names come back in byte order, so upper-case K sorts
// first. Init forces ConfigFileStrict back to true and turns a preset ConfigFile into the default
// text of config-file.
TEST_F(ConfigTest, InitRegistersTheBuiltInsOnce) {
  config_.ConfigFile = "a.json";
  config_.ConfigFileStrict = false;
  config_.Init();
  config_.Init();
  registerOptions();
  std::vector<std::string> names;
  for (const auto& [name, flag] : config_.flags()->Flags()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"K", "build-version", "config-file",
                                             "config-file-strict", "cups", "h", "help", "help-json",
                                             "lid", "m", "o", "parameter-store-prefix", "sugar",
                                             "t", "verbose", "version", "warm"}));
  EXPECT_EQ(config_.hidden(),
            (std::vector<std::string>{"h", "build-version", "verbose", "lid", "sugar", "warm"}));
  EXPECT_TRUE(config_.ConfigFileStrict);
  EXPECT_EQ(config_.flags()->Lookup("config-file-strict")->default_text, "true");
  EXPECT_EQ(config_.flags()->Lookup("config-file")->default_text, "a.json");
  EXPECT_EQ(config_.flags()->Lookup("parameter-store-prefix")->default_text, "");
}

// h and help write to one switch, so setting either shows in the other's value.
TEST_F(ConfigTest, HelpAndHShareOneSwitch) {
  registerOptions();
  ASSERT_TRUE(config_.Set("h", "true").ok());
  EXPECT_TRUE(actionSwitches().show_help);
  EXPECT_EQ(config_.flags()->Lookup("help")->value->String(), "true");
}

TEST_F(ConfigTest, NoSourcesLeaveTheDefaults) {
  registerOptions();
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(K_, 2u);
  EXPECT_EQ(cups_, 4096u);
  EXPECT_EQ(t_, "");
  EXPECT_TRUE(lid_ && sugar_ && warm_);
  EXPECT_FALSE(verbose_);
  // With no prefix, no client is ever created.
  EXPECT_EQ(clients_created_, 0);
  EXPECT_EQ(config_.ssmClient(), nullptr);
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

// Each option comes from its highest source: t from the argument, m from the environment, o and K
// from the file (3, not the store's 4), cups and warm only from the store. The environment also
// supplies the file list and the prefix. The store is asked once, for the prefix with a slash
// appended.
TEST_F(ConfigTest, EachOptionTakesTheSourceOfHighestPrecedence) {
  registerOptions();
  environment_ = {"TEA_T=env-t", "TEA_M=env-m", "TEA_CONFIG_FILE=" + dir_ + "/a.json",
                  "TEA_PARAMETER_STORE_PREFIX=/app"};
  file("a.json", R"({"t":"file-t","m":"file-m","o":"file-o","K":3})");
  parameters_ = {{"/app/t", "store-t"}, {"/app/m", "store-m"}, {"/app/o", "store-o"},
                 {"/app/K", "4"},       {"/app/cups", "1500"}, {"/app/warm", "false"}};
  EXPECT_TRUE(config_.Parse({"-t", "arg-t"}).ok());
  EXPECT_EQ(t_, "arg-t");
  EXPECT_EQ(m_, "env-m");
  EXPECT_EQ(o_, "file-o");
  EXPECT_EQ(K_, 3u);
  EXPECT_EQ(cups_, 1500u);
  EXPECT_FALSE(warm_);
  EXPECT_EQ(clients_created_, 1);
  EXPECT_EQ(config_.ssmClient(), nullptr);  // released once the store is read
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/app/"}));
}

// Only names starting with exactly TEA_ are kept, so tea_m and TEAX_M are dropped. The rest is
// lower-cased with underscores turned into hyphens. The value runs from the first '=', so a=b
// survives. An entry with no '=' is dropped, a later duplicate wins (t is "later"), and an empty
// value is kept. Names are not checked against the options: mixed-case is no option yet is
// returned.
TEST_F(ConfigTest, NormalizeTurnsVariablesIntoOptionNames) {
  config_.Init();
  const Values got =
      config_.Normalize({"TEA_T=green", "tea_m=lower prefix", "TEAX_M=other",
                         "TEA_CONFIG_FILE=a.json,b.json", "TEA_HELP_JSON=", "TEA_M=a=b",
                         "TEA_NO_EQUALS", "TEA_Mixed_Case=1", "TEA_T=later", "PATH=/bin"});
  EXPECT_EQ(got, (Values{{"t", "later"},
                         {"config-file", "a.json,b.json"},
                         {"help-json", ""},
                         {"m", "a=b"},
                         {"mixed-case", "1"}}));
}

// Environment names are lower-cased, so TEA_K reaches k, which is no option, and K keeps its
// default 2. A value the holder refuses, abc, is dropped without failing Parse. The failed Set
// leaves the holder at 0 and without the set mark, and an unknown name is ignored too.
TEST_F(ConfigTest, EnvironmentCannotReachUpperCaseNamesAndBadValuesAreQuiet) {
  registerOptions();
  environment_ = {"TEA_K=64", "TEA_CUPS=abc", "TEA_NOPE=1"};
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(K_, 2u);
  EXPECT_EQ(cups_, 0u);  // the holder's fallback, though nothing set it
  EXPECT_FALSE(flagWasSet(*config_.flags(), "cups"));
}

// The bad environment value left cups unmarked, so the store's 1500 may still fill it.
TEST_F(ConfigTest, LowerSourcesMaySetWhatABadEnvironmentValueLeft) {
  registerOptions();
  environment_ = {"TEA_CUPS=abc"};
  parameters_ = {{"/p/cups", "1500"}};
  EXPECT_TRUE(config_.Parse({"-parameter-store-prefix", "/p"}).ok());
  EXPECT_EQ(cups_, 1500u);
}

// Values is a std::map, so the pairs run in byte order K, m, t, zz. t is skipped for its mark, K
// fails and is left at 0, and m is applied anyway. The error for zz, the last one, is what comes
// back.
TEST_F(ConfigTest, SetMultipleSkipsMarkedOptionsAndReturnsTheLastError) {
  registerOptions();
  ASSERT_TRUE(config_.Set("t", "green").ok());
  EXPECT_TRUE(config_.setMultiple({}).ok());
  EXPECT_EQ(config_.setMultiple({{"t", "x"}, {"K", "abc"}, {"m", "oat"}, {"zz", "1"}}).message(),
            "no such flag -zz");
  EXPECT_EQ(t_, "green");
  EXPECT_EQ(m_, "oat");
  EXPECT_EQ(K_, 0u);
}

// Command-line errors are returned in the flag parser's own text with no wrapper, and nothing is
// printed and no exit is called.
TEST_F(ConfigTest, ArgumentErrorsComeBackUnchangedAndPrintNothing) {
  registerOptions();
  struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-t"}, "flag needs an argument: -t"},
      {{"-K", "-1"}, "invalid value \"-1\" for flag -K: parse error"},
      {{"-verbose", "-x"}, "flag provided but not defined: -x"},
      {{"---help"}, "bad flag syntax: ---help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(config_.Parse(c.args).message(), c.want);
  }
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

// Parsing stops at extra, the first argument that is not an option, so -cups 100 after it is never
// seen.
TEST_F(ConfigTest, ParsingStopsAtTheFirstNonOption) {
  registerOptions();
  EXPECT_TRUE(config_.Parse({"-t", "green", "extra", "-cups", "100"}).ok());
  EXPECT_EQ(t_, "green");
  EXPECT_EQ(cups_, 4096u);
  EXPECT_FALSE(flagWasSet(*config_.flags(), "cups"));
}

// The prefix is checked before any source is read. Even -help and -t on the command line are left
// unapplied, and the environment hook is never called.
TEST_F(ConfigTest, EqualsInTheEnvironmentPrefixFailsBeforeAnythingIsRead) {
  registerOptions();
  config_.EnvPrefix = "T=A";
  bool environment_read = false;
  config_.hooks.environment = [&] {
    environment_read = true;
    return std::vector<std::string>{};
  };
  EXPECT_EQ(config_.Parse({"-help", "-t", "green"}).message(),
            "invalid character in environment prefix: '='");
  EXPECT_EQ(t_, "");
  EXPECT_FALSE(environment_read);
  EXPECT_EQ(output_, "");
}

// Version output wins over build-version, which wins over help-json, and help is passed over. In
// "-version false" the bool switch takes no separate value, so false is the first non-option:
// parsing stops there with version on. The exit hook only records, so Parse still returns and must
// report success. Each case uses a fresh Harness because the action ends the run.
TEST_F(ConfigTest, VersionAndBuildVersionEndTheRunBeforeLaterSources) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string want;
  } cases[] = {
      {{"-version"}, {}, "brewer version 3.1.4\n"},
      {{"-version", "false"}, {}, "brewer version 3.1.4\n"},
      {{"-verbose", "-version"}, {}, "brewer version 3.1.4\n"},
      {{}, {"TEA_VERSION=true"}, "brewer version 3.1.4\n"},
      {{"-build-version", "-version", "-help"}, {}, "brewer version 3.1.4\n"},
      {{"-build-version", "-help-json"},
       {},
       "#Built Mon Jan 1 00:00:00 +0000 2024 on a test host\n"},
      // The bad file would fail the run, but is read only after the version.
      {{"-version", "-config-file", "/nonexistent/x.json"}, {}, "brewer version 3.1.4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Harness fresh;
    fresh.registerOptions();
    fresh.environment_ = c.environment;
    EXPECT_TRUE(fresh.config_.Parse(c.args).ok());
    EXPECT_EQ(fresh.output_, c.want);
    EXPECT_EQ(fresh.exits_, std::vector<int>{0});
  }
}

// Help runs after the environment and arguments are applied. So the current-value table shows m
// from TEA_M, t from -t and help itself as true. Hidden options, built-in or not, appear in
// neither table.
TEST_F(ConfigTest, HelpShowsTheUsageTextAfterEverySource) {
  registerOptions();
  environment_ = {"TEA_M=oat milk"};
  EXPECT_TRUE(config_.Parse({"-t", "green", "-h"}).ok());
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(output_,
            "brewer is a tea maker\n"
            "\n"
            "  -K=\"2\"                       Kettle size, in litres\n"
            "  -config-file=\"\"              Read configuration from this array of files\n"
            "  -config-file-strict=\"true\"   Return an error if any of config-file files don't "
            "exist or can't be read from\n"
            "  -cups=\"4096\"                 Cups to pour\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -help-json=\"false\"           Show this usage message as JSON\n"
            "  -m=\"\"                        Milk to add\n"
            "  -o=\"\"                        Cup to pour into\n"
            "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
            "  -t=\"\"                        Tea to brew\n"
            "  -version=\"false\"             Show version and exit\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -K                           \"2\"\n"
            "  -config-file                 \"\"\n"
            "  -config-file-strict          \"true\"\n"
            "  -cups                        \"4096\"\n"
            "  -help                        \"true\"\n"
            "  -help-json                   \"false\"\n"
            "  -m                           \"oat milk\"\n"
            "  -o                           \"\"\n"
            "  -parameter-store-prefix      \"\"\n"
            "  -t                           \"green\"\n"
            "  -version                     \"false\"\n");
}

// help-json set by a file still wins over -help from the command line, because actions run only
// after the files are read. The output is one compact JSON line ending in a newline.
TEST_F(ConfigTest, HelpJsonIsOneCompactLineAndWinsOverHelp) {
  registerOptions();
  config_.Synopsis = "";
  file("help.json", R"({"help-json":true})");
  EXPECT_TRUE(config_.Parse({"-help", "-config-file", dir_ + "/help.json"}).ok());
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(
      output_,
      R"({"name":"brewer","version":"3.1.4",)"
      R"("buildVersion":"#Built Mon Jan 1 00:00:00 +0000 2024 on a test host","options":[)"
      R"({"name":"K","description":"Kettle size, in litres","default":"2"},)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":""},)"
      R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't exist or can't be read from","default":"true"},)"
      R"({"name":"cups","description":"Cups to pour","default":"4096"},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"m","description":"Milk to add","default":""},)"
      R"({"name":"o","description":"Cup to pour into","default":""},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
      R"({"name":"t","description":"Tea to brew","default":""},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n");
}

// marshal gives the help-json text without running Parse. The preset names a missing file, yet
// Parse succeeds because a preset list carries no set mark.
TEST_F(ConfigTest, PresetFileListIsTheDefaultInBothUsageForms) {
  config_.ConfigFile = "/nonexistent/a.json";
  registerOptions();
  EXPECT_NE(config_.marshal().find(R"({"name":"config-file","description":"Read configuration )"
                                   R"(from this array of files","default":"/nonexistent/a.json"})"),
            std::string::npos);
  EXPECT_TRUE(config_.Parse({"-help"}).ok());
  EXPECT_NE(output_.find("  -config-file=\"/nonexistent/a.json\"\n"), std::string::npos);
}

// The holder's bare "parse error" comes back without the file's name, and help is never shown.
TEST_F(ConfigTest, AnErrorInAnySourcePreventsHelp) {
  registerOptions();
  file("bad.json", R"({"cups":1000000})");
  EXPECT_EQ(config_.Parse({"-help", "-config-file", dir_ + "/bad.json"}).message(), "parse error");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

// A missing file fails when the arguments or environment set config-file and strictness is on.
// Names are split at commas without trimming: " good.json" with its space is missing, and a
// trailing comma adds an empty name. lax.json turns strictness off before the next file is opened.
// A directory is skipped even when strictness is given as 1.
TEST_F(ConfigTest, FileListRules) {
  const std::string missing = "/nonexistent/missing.json";
  struct {
    std::vector<std::string> args;
    std::string preset;
    std::string want;
    std::vector<std::string> environment = {};
  } cases[] = {
      {{"-config-file", missing}, "", "open " + missing + ": no such file or directory"},
      {{}, "", "open " + missing + ": no such file or directory", {"TEA_CONFIG_FILE=" + missing}},
      {{}, "", "", {"TEA_CONFIG_FILE=" + missing, "TEA_CONFIG_FILE_STRICT=false"}},
      {{"-config-file", missing, "-config-file-strict=false"}, "", ""},
      {{}, missing, ""},  // a preset list bears no set mark
      {{"-config-file", "good.json, good.json"}, "", "open  good.json: no such file or directory"},
      {{"-config-file", "good.json,"}, "", "open : no such file or directory"},
      // Strictness turned off by the first file applies to the next.
      {{"-config-file", "lax.json," + missing}, "", ""},
      {{"-config-file", ".", "-config-file-strict=1"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // ConfigFile is preset before registerOptions because Init turns it into the option's default.
    Harness fresh;
    fresh.config_.ConfigFile = c.preset;
    fresh.environment_ = c.environment;
    fresh.registerOptions();
    fresh.file("good.json", R"({"t":"black"})");
    fresh.file("lax.json", R"({"config-file-strict":false})");
    // Relative names such as good.json resolve in the fresh temporary directory. getcwd with a
    // null buffer allocates the saved path, which is freed after changing back to it.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(fresh.dir_.c_str()), 0);
    EXPECT_EQ(fresh.config_.Parse(c.args).message(), c.want);
    ASSERT_EQ(chdir(previous), 0);
    std::free(previous);
  }
}

// A process substitution gives its content once; both passes over the
// sources must see it: the first for the store prefix, the second for the
// values.
TEST_F(ConfigTest, APipeIsReadOnceForBothPasses) {
  // The first pass learns the prefix /app from the pipe, and the second applies t from the same
  // content, though the pipe can be drained only once. The store is still asked only once.
  registerOptions();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string content = R"({"t":"from-pipe","parameter-store-prefix":"/app"})";
  ASSERT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(ends[1]);
  parameters_ = {{"/app/m", "store-m"}};
  EXPECT_TRUE(config_.Parse({"-config-file", "/proc/self/fd/" + std::to_string(ends[0])}).ok());
  close(ends[0]);
  EXPECT_EQ(t_, "from-pipe");
  EXPECT_EQ(m_, "store-m");
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/app/"}));
}

// The preset list has no set mark, so a.json's config-file fills the option and ConfigFile ends as
// b's path. Yet only the list in use when reading began is read.
TEST_F(ConfigTest, AFileThatNamesOtherFilesDoesNotExtendTheList) {
  const std::string b = file("b.json", R"({"m":"from-b"})");
  config_.ConfigFile = file("a.json", R"({"config-file":")" + b + R"(","t":"from-a"})");
  registerOptions();
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(t_, "from-a");
  EXPECT_EQ(m_, "");  // b.json was named, never read
  EXPECT_EQ(config_.ConfigFile, b);
}

// Within one list the first file to fill an option keeps it: m comes from a.json and o only from
// b.json. -t still beats a.json.
TEST_F(ConfigTest, FirstFileOfTheListWinsAndTheCommandLineBeatsFiles) {
  registerOptions();
  const std::string a = file("a.json", R"({"t":"black","m":"from-a"})");
  const std::string b = file("b.json", R"({"m":"from-b","o":"from-b"})");
  EXPECT_TRUE(config_.Parse({"-t", "green", "-config-file", a + "," + b}).ok());
  EXPECT_EQ(t_, "green");
  EXPECT_EQ(m_, "from-a");
  EXPECT_EQ(o_, "from-b");
}

// Values read in the first pass carry no set mark. The argument's file later replaces t, while o
// keeps env-file only because nothing else sets it.
TEST_F(ConfigTest, FirstPassReadsTheEnvironmentsFilesSecondPassTheArguments) {
  registerOptions();
  const std::string from_env = file("env.json", R"({"o":"env-file","t":"env-file"})");
  const std::string from_args = file("args.json", R"({"t":"args-file"})");
  environment_ = {"TEA_CONFIG_FILE=" + from_env};
  EXPECT_TRUE(config_.Parse({"-config-file", from_args}).ok());
  EXPECT_EQ(t_, "args-file");
  EXPECT_EQ(o_, "env-file");  // kept from the first pass, though no source set it after
  EXPECT_EQ(config_.ConfigFile, from_args);
  EXPECT_FALSE(flagWasSet(*config_.flags(), "o"));
}

// The environment's missing none.json causes no error, since the command line's list replaces it.
// The prefix appears only in args.json, and the client is still made, once.
TEST_F(ConfigTest, APrefixFromAFileOnlyTheSecondPassReadsStillGetsAClient) {
  registerOptions();
  const std::string from_args = file("args.json", R"({"parameter-store-prefix":"/late"})");
  environment_ = {"TEA_CONFIG_FILE=" + dir_ + "/none.json"};
  parameters_ = {{"/late/t", "late-t"}};
  EXPECT_TRUE(config_.Parse({"-config-file", from_args}).ok());
  EXPECT_EQ(clients_created_, 1);
  EXPECT_EQ(t_, "late-t");
}

// Client creation fails before -version can print or exit, and its error is returned as is.
TEST_F(ConfigTest, ParameterStoreFailuresFailTheParse) {
  registerOptions();
  client_error_ = base::Error("failed to create ssm client");
  EXPECT_EQ(config_.Parse({"-parameter-store-prefix", "/app", "-version"}).message(),
            "failed to create ssm client");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

// A Result holding neither a client nor an error gets the same message as a failed creation.
TEST_F(ConfigTest, AFactoryThatGivesNoClientIsAnError) {
  registerOptions();
  config_.hooks.new_parameter_store_client = [] {
    return base::Result<std::unique_ptr<ParameterStoreClient>>{};
  };
  EXPECT_EQ(config_.Parse({"-parameter-store-prefix", "/app"}).message(),
            "failed to create ssm client");
}

// Prefixes are asked in list order, each with a slash added. m comes from /a, the first prefix.
// /a/sub/m is returned by the fake yet does not set m. Unlike environment names, store keys keep
// their case, so K becomes 64. The environment's t stays, and "bad" leaves cups at 0.
TEST_F(ConfigTest, StoreValuesNeverOverrideHigherSources) {
  registerOptions();
  environment_ = {"TEA_T=env"};
  parameters_ = {{"/a/t", "store"},      {"/a/m", "a"},  {"/b/m", "b"},
                 {"/a/sub/m", "nested"}, {"/a/K", "64"}, {"/a/cups", "bad"}};
  EXPECT_TRUE(config_.Parse({"-parameter-store-prefix", "/a,/b"}).ok());
  EXPECT_EQ(t_, "env");
  EXPECT_EQ(m_, "a");
  EXPECT_EQ(K_, 64u);
  EXPECT_EQ(cups_, 0u);  // an unreadable value is ignored, leaving the fallback
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/a/", "/b/"}));
}

// libpcap and the C library would read such a value only up to the NUL.
// Whether a higher source overrides the option does not matter; a key of
// no option is ignored as ever.
TEST_F(ConfigTest, ANulInAFileOrStoreValueFailsTheParseNamingWhereItCameFrom) {
  const std::string nul_file = file("nul.json", R"({"t":"green\u0000 black","o":"mug"})");
  const std::string file_error =
      "option -t from configuration file " + nul_file + " holds a NUL byte";
  // The file error names option t and the file path even when -t on the command line overrides t.
  // Store values are built with explicit lengths so the NUL and what follows stay in the string.
  // In the store case t from /b loses to -t, and the error names m. A NUL under x, which names no
  // option, is ignored.
  struct {
    const char* name;
    std::vector<std::string> arguments;
    Values parameters;
    std::string want;
  } cases[] = {
      {"a file", {"-config-file", nul_file}, {}, file_error},
      {"a file, under an option the command line set",
       {"-t", "white", "-config-file", nul_file},
       {},
       file_error},
      {"the store",
       {"-t", "white", "-parameter-store-prefix", "/a,/b"},
       {{"/b/t", "green"}, {"/b/m", std::string("oat\0\nforged", 11)}},
       "option -m from parameter /b/m holds a NUL byte"},
      {"the store, under a key of no option",
       {"-parameter-store-prefix", "/a"},
       {{"/a/o", "cup"}, {"/a/x", std::string("\0", 1)}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Harness per case, since each Parse leaves options marked.
    Harness h;
    h.registerOptions();
    h.parameters_ = c.parameters;
    EXPECT_EQ(h.config_.Parse(c.arguments).message(), c.want);
  }
}

// The real process hooks: the output reaches descriptor 1 whole, and the
// process ends with status 0.
TEST(ConfigDeathTest, ActionsWriteStandardOutputAndExitZero) {
  actionSwitches() = {};
  const test_support::TempDir temp;
  const std::string path = temp.Write("stdout", "");
  const base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The child points descriptor 1 at the file and exits with status 3 if Parse ever returns.
  // Status 0 therefore shows that the real exit hook ended the process. The parent then reads the
  // file to check that the output arrived whole.
  EXPECT_EXIT(
      {
        dup2(fd.get(), STDOUT_FILENO);
        Config config;
        config.Name = "brewer";
        config.Version = {"3.1.4"};
        config.EnvPrefix = "CONFIG_DEATH_TEST";
        (void)config.Parse({"-version"});
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str(), "brewer version 3.1.4\n");
  actionSwitches() = {};
}

}  // namespace
}  // namespace config
