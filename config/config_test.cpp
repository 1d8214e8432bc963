#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace config {
namespace {

using Values = std::map<std::string, std::string>;

// A parameter store holding parameters by full name; answers every path
// with all names under it, one page, and records the paths asked for.
struct StoreFake : ParameterStoreClient {
  base::Result<std::optional<ParametersPage>> GetParametersByPath(
      const GetParametersByPathRequest& request) override {
    paths->push_back(request.Path);
    ParametersPage page;
    for (const auto& [name, value] : *parameters) {
      if (name.starts_with(request.Path)) page.Parameters.push_back(Parameter{name, value});
    }
    return page;
  }

  const Values* parameters;
  std::vector<std::string>* paths;
};

// An option set as the capture tool builds it, with the process around it
// replaced: a given environment, output into a string, an exit that only
// records its status, and a fake parameter store.
struct ToolHarness {
  ToolHarness() {
    actionSwitches() = {};
    char pattern[] = "/tmp/config_test.XXXXXX";
    dir_ = mkdtemp(pattern);

    config_.Name = "pktgrab";
    config_.Version = {"1.9.124"};
    config_.Synopsis = "a packet-capture helper";
    config_.EnvPrefix = "NV";
    config_.BuildVersion = "#Built Mon Jan 1 00:00:00 +0000 2024 gcc linux/amd64 abc";
    config_.hooks.environment = [this] { return environment_; };
    config_.hooks.write_output = [this](std::string_view text) { output_ += text; };
    config_.hooks.exit = [this](int status) { exits_.push_back(status); };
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
  ~ToolHarness() {
    actionSwitches() = {};
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The capture tool's own options, registered as it does.
  void registerTool() {
    config_.Init();
    config_.Hide({"license", "q", "p", "n"});
    config_.BoolVar(&license_, "license", false, "Print the usage terms of this program");
    config_.Uint64Var(&B_, "B", 2, "Capture buffer size, in MiB");
    config_.Uint64Var(&s_, "s", 65552, "Capture snapshot length, in bytes");
    config_.StringVar(&i_, "i", "", "Network interface name");
    config_.StringVar(&f_, "f", "", "Packet filter in libpcap filter syntax");
    config_.StringVar(&w_, "w", "", "Name of file to save");
    config_.BoolVar(&q_, "q", true, "(no effect) Be quiet");
    config_.BoolVar(&p_, "p", true, "(no effect) Don't capture in promiscuous mode");
    config_.BoolVar(&n_, "n", true, "(no effect) Use pcapng format");
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  std::string dir_;
  Config config_;
  std::vector<std::string> environment_;
  std::string output_;
  std::vector<int> exits_;
  Values parameters_;
  std::vector<std::string> paths_asked_;
  int clients_created_ = 0;
  base::Error client_error_;

  bool license_ = false, q_ = false, p_ = false, n_ = false;
  std::uint64_t B_ = 0, s_ = 0;
  std::string i_, f_, w_;
};

class ConfigTest : public ::testing::Test, protected ToolHarness {};

TEST_F(ConfigTest, InitRegistersTheBuiltInsOnce) {
  config_.ConfigFile = "a.json";
  config_.ConfigFileStrict = false;
  config_.Init();
  config_.Init();
  registerTool();
  std::vector<std::string> names;
  for (const auto& [name, flag] : config_.flags()->Flags()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "build-version", "config-file",
                                             "config-file-strict", "f", "h", "help", "help-json",
                                             "i", "license", "n", "p", "parameter-store-prefix",
                                             "q", "s", "version", "w"}));
  EXPECT_EQ(config_.hidden(),
            (std::vector<std::string>{"h", "build-version", "license", "q", "p", "n"}));
  EXPECT_TRUE(config_.ConfigFileStrict);
  EXPECT_EQ(config_.flags()->Lookup("config-file-strict")->default_text, "true");
  EXPECT_EQ(config_.flags()->Lookup("config-file")->default_text, "a.json");
  EXPECT_EQ(config_.flags()->Lookup("parameter-store-prefix")->default_text, "");
}

TEST_F(ConfigTest, HelpAndHShareOneSwitch) {
  registerTool();
  ASSERT_TRUE(config_.Set("h", "true").ok());
  EXPECT_TRUE(actionSwitches().show_help);
  EXPECT_EQ(config_.flags()->Lookup("help")->value->String(), "true");
}

TEST_F(ConfigTest, NoSourcesLeaveTheDefaults) {
  registerTool();
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(B_, 2u);
  EXPECT_EQ(s_, 65552u);
  EXPECT_EQ(i_, "");
  EXPECT_TRUE(q_ && p_ && n_);
  EXPECT_FALSE(license_);
  EXPECT_EQ(clients_created_, 0);
  EXPECT_EQ(config_.ssmClient(), nullptr);
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConfigTest, EachOptionTakesTheSourceOfHighestPrecedence) {
  registerTool();
  environment_ = {"NV_I=env-i", "NV_F=env-f", "NV_CONFIG_FILE=" + dir_ + "/a.json",
                  "NV_PARAMETER_STORE_PREFIX=/app"};
  file("a.json", R"({"i":"file-i","f":"file-f","w":"file-w","B":3})");
  parameters_ = {{"/app/i", "store-i"}, {"/app/f", "store-f"}, {"/app/w", "store-w"},
                 {"/app/B", "4"},       {"/app/s", "1500"},    {"/app/n", "false"}};
  EXPECT_TRUE(config_.Parse({"-i", "arg-i"}).ok());
  EXPECT_EQ(i_, "arg-i");
  EXPECT_EQ(f_, "env-f");
  EXPECT_EQ(w_, "file-w");
  EXPECT_EQ(B_, 3u);
  EXPECT_EQ(s_, 1500u);
  EXPECT_FALSE(n_);
  EXPECT_EQ(clients_created_, 1);
  EXPECT_EQ(config_.ssmClient(), nullptr);  // released once the store is read
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/app/"}));
}

TEST_F(ConfigTest, NormalizeTurnsVariablesIntoOptionNames) {
  config_.Init();
  const Values got = config_.Normalize({"NV_I=eth0", "nv_f=lower prefix", "NVX_F=other",
                                        "NV_CONFIG_FILE=a.json,b.json", "NV_HELP_JSON=",
                                        "NV_F=a=b", "NV_NO_EQUALS", "NV_Mixed_Case=1",
                                        "NV_I=later", "PATH=/bin"});
  EXPECT_EQ(got, (Values{{"i", "later"},
                         {"config-file", "a.json,b.json"},
                         {"help-json", ""},
                         {"f", "a=b"},
                         {"mixed-case", "1"}}));
}

TEST_F(ConfigTest, EnvironmentCannotReachUpperCaseNamesAndBadValuesAreQuiet) {
  registerTool();
  environment_ = {"NV_B=64", "NV_S=abc", "NV_NOPE=1"};
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(B_, 2u);
  EXPECT_EQ(s_, 0u);  // the holder's fallback, though nothing set it
  EXPECT_FALSE(config_.flags()->WasSet("s"));
}

TEST_F(ConfigTest, LowerSourcesMaySetWhatABadEnvironmentValueLeft) {
  registerTool();
  environment_ = {"NV_S=abc"};
  parameters_ = {{"/p/s", "1500"}};
  EXPECT_TRUE(config_.Parse({"-parameter-store-prefix", "/p"}).ok());
  EXPECT_EQ(s_, 1500u);
}

TEST_F(ConfigTest, SetMultipleSkipsMarkedOptionsAndReturnsTheLastError) {
  registerTool();
  ASSERT_TRUE(config_.Set("i", "eth0").ok());
  EXPECT_TRUE(config_.setMultiple({}).ok());
  EXPECT_EQ(config_.setMultiple({{"i", "x"}, {"B", "abc"}, {"f", "tcp"}, {"zz", "1"}}).message(),
            "no such flag -zz");
  EXPECT_EQ(i_, "eth0");
  EXPECT_EQ(f_, "tcp");
  EXPECT_EQ(B_, 0u);
}

TEST_F(ConfigTest, ArgumentErrorsComeBackUnchangedAndPrintNothing) {
  registerTool();
  struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-i"}, "flag needs an argument: -i"},
      {{"-B", "-1"}, "invalid value \"-1\" for flag -B: parse error"},
      {{"-license", "-x"}, "flag provided but not defined: -x"},
      {{"---help"}, "bad flag syntax: ---help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(config_.Parse(c.args).message(), c.want);
  }
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConfigTest, ParsingStopsAtTheFirstNonOption) {
  registerTool();
  EXPECT_TRUE(config_.Parse({"-i", "eth0", "extra", "-s", "100"}).ok());
  EXPECT_EQ(i_, "eth0");
  EXPECT_EQ(s_, 65552u);
  EXPECT_EQ(config_.flags()->Args(), (std::vector<std::string>{"extra", "-s", "100"}));
}

TEST_F(ConfigTest, EqualsInTheEnvironmentPrefixFailsBeforeAnythingIsRead) {
  registerTool();
  config_.EnvPrefix = "N=V";
  bool environment_read = false;
  config_.hooks.environment = [&] {
    environment_read = true;
    return std::vector<std::string>{};
  };
  EXPECT_EQ(config_.Parse({"-help", "-i", "eth0"}).message(),
            "invalid character in environment prefix: '='");
  EXPECT_EQ(i_, "");
  EXPECT_FALSE(environment_read);
  EXPECT_EQ(output_, "");
}

TEST_F(ConfigTest, VersionAndBuildVersionEndTheRunBeforeLaterSources) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::string want;
  } cases[] = {
      {{"-version"}, {}, "pktgrab version 1.9.124\n"},
      {{"-version", "false"}, {}, "pktgrab version 1.9.124\n"},
      {{"-license", "-version"}, {}, "pktgrab version 1.9.124\n"},
      {{}, {"NV_VERSION=true"}, "pktgrab version 1.9.124\n"},
      {{"-build-version", "-version", "-help"}, {}, "pktgrab version 1.9.124\n"},
      {{"-build-version", "-help-json"}, {},
       "#Built Mon Jan 1 00:00:00 +0000 2024 gcc linux/amd64 abc\n"},
      // The bad file would fail the run, but is read only after the version.
      {{"-version", "-config-file", "/nonexistent/x.json"}, {}, "pktgrab version 1.9.124\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolHarness fresh;
    fresh.registerTool();
    fresh.environment_ = c.environment;
    EXPECT_TRUE(fresh.config_.Parse(c.args).ok());
    EXPECT_EQ(fresh.output_, c.want);
    EXPECT_EQ(fresh.exits_, std::vector<int>{0});
  }
}

TEST_F(ConfigTest, HelpShowsTheUsageTextAfterEverySource) {
  registerTool();
  environment_ = {"NV_F=tcp port 80"};
  EXPECT_TRUE(config_.Parse({"-i", "eth0", "-h"}).ok());
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(output_,
            "pktgrab is a packet-capture helper\n"
            "\n"
            "  -B=\"2\"                       Capture buffer size, in MiB\n"
            "  -config-file=\"\"              Read configuration from this array of files\n"
            "  -config-file-strict=\"true\"   Return an error if any of config-file files don't "
            "exist or can't be read from\n"
            "  -f=\"\"                        Packet filter in libpcap filter syntax\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -help-json=\"false\"           Show this usage message as JSON\n"
            "  -i=\"\"                        Network interface name\n"
            "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
            "  -s=\"65552\"                   Capture snapshot length, in bytes\n"
            "  -version=\"false\"             Show version and exit\n"
            "  -w=\"\"                        Name of file to save\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -B                           \"2\"\n"
            "  -config-file                 \"\"\n"
            "  -config-file-strict          \"true\"\n"
            "  -f                           \"tcp port 80\"\n"
            "  -help                        \"true\"\n"
            "  -help-json                   \"false\"\n"
            "  -i                           \"eth0\"\n"
            "  -parameter-store-prefix      \"\"\n"
            "  -s                           \"65552\"\n"
            "  -version                     \"false\"\n"
            "  -w                           \"\"\n");
}

TEST_F(ConfigTest, HelpJsonIsOneCompactLineAndWinsOverHelp) {
  registerTool();
  config_.Synopsis = "";
  file("help.json", R"({"help-json":true})");
  EXPECT_TRUE(config_.Parse({"-help", "-config-file", dir_ + "/help.json"}).ok());
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(
      output_,
      R"({"name":"pktgrab","version":"1.9.124",)"
      R"("buildVersion":"#Built Mon Jan 1 00:00:00 +0000 2024 gcc linux/amd64 abc","options":[)"
      R"({"name":"B","description":"Capture buffer size, in MiB","default":"2"},)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":""},)"
      R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't exist or can't be read from","default":"true"},)"
      R"({"name":"f","description":"Packet filter in libpcap filter syntax","default":""},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"i","description":"Network interface name","default":""},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
      R"({"name":"s","description":"Capture snapshot length, in bytes","default":"65552"},)"
      R"({"name":"version","description":"Show version and exit","default":"false"},)"
      R"({"name":"w","description":"Name of file to save","default":""}]})"
      "\n");
}

TEST_F(ConfigTest, PresetFileListIsTheDefaultInBothUsageForms) {
  config_.ConfigFile = "a.json";
  registerTool();
  config_.Usage(false);
  EXPECT_NE(output_.find("  -config-file=\"a.json\"        Read configuration"), std::string::npos);
  EXPECT_NE(config_.marshal(false).find(
                R"({"name":"config-file","description":"Read configuration from this array of files","default":"a.json"})"),
            std::string::npos);
}

TEST_F(ConfigTest, ShowHiddenAndIndentAreHonoured) {
  registerTool();
  config_.Usage(true);
  EXPECT_NE(output_.find("  -license=\"false\""), std::string::npos);
  EXPECT_NE(output_.find("  -build-version="), std::string::npos);
  output_.clear();
  config_.UsageJSON(false, true);
  const std::string head = "{\n  \"name\": \"pktgrab\",\n  \"version\": \"1.9.124\",\n";
  const std::string tail = "\n    }\n  ]\n}\n";
  EXPECT_EQ(output_.substr(0, head.size()), head);
  EXPECT_EQ(output_.substr(output_.size() - tail.size()), tail);
  EXPECT_EQ(output_.find("license"), std::string::npos);
}

TEST_F(ConfigTest, AnErrorInAnySourcePreventsHelp) {
  registerTool();
  file("bad.json", R"({"s":1000000})");
  EXPECT_EQ(config_.Parse({"-help", "-config-file", dir_ + "/bad.json"}).message(),
            "parse error");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConfigTest, FileListRules) {
  const std::string missing = "/nonexistent/missing.json";
  struct {
    std::vector<std::string> args;
    std::string preset;
    std::string want;
    std::vector<std::string> environment = {};
  } cases[] = {
      {{"-config-file", missing}, "", "open " + missing + ": no such file or directory"},
      {{}, "", "open " + missing + ": no such file or directory", {"NV_CONFIG_FILE=" + missing}},
      {{}, "", "", {"NV_CONFIG_FILE=" + missing, "NV_CONFIG_FILE_STRICT=false"}},
      {{"-config-file", missing, "-config-file-strict=false"}, "", ""},
      {{}, missing, ""},  // a preset list bears no set mark
      {{"-config-file", "good.json, good.json"}, "",
       "open  good.json: no such file or directory"},
      {{"-config-file", "good.json,"}, "", "open : no such file or directory"},
      // Strictness turned off by the first file applies to the next.
      {{"-config-file", "lax.json," + missing}, "", ""},
      {{"-config-file", ".", "-config-file-strict=1"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolHarness fresh;
    fresh.config_.ConfigFile = c.preset;
    fresh.environment_ = c.environment;
    fresh.registerTool();
    fresh.file("good.json", R"({"i":"eth1"})");
    fresh.file("lax.json", R"({"config-file-strict":false})");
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
  registerTool();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string content = R"({"i":"from-pipe","parameter-store-prefix":"/app"})";
  ASSERT_EQ(write(ends[1], content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  close(ends[1]);
  parameters_ = {{"/app/f", "store-f"}};
  EXPECT_TRUE(config_.Parse({"-config-file", "/proc/self/fd/" + std::to_string(ends[0])}).ok());
  close(ends[0]);
  EXPECT_EQ(i_, "from-pipe");
  EXPECT_EQ(f_, "store-f");
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/app/"}));
}

TEST_F(ConfigTest, AFileThatNamesOtherFilesDoesNotExtendTheList) {
  const std::string b = file("b.json", R"({"f":"from-b"})");
  config_.ConfigFile = file("a.json", R"({"config-file":")" + b + R"(","i":"from-a"})");
  registerTool();
  EXPECT_TRUE(config_.Parse({}).ok());
  EXPECT_EQ(i_, "from-a");
  EXPECT_EQ(f_, "");  // b.json was named, never read
  EXPECT_EQ(config_.ConfigFile, b);
}

TEST_F(ConfigTest, FirstFileOfTheListWinsAndTheCommandLineBeatsFiles) {
  registerTool();
  const std::string a = file("a.json", R"({"i":"eth1","f":"from-a"})");
  const std::string b = file("b.json", R"({"f":"from-b","w":"from-b"})");
  EXPECT_TRUE(config_.Parse({"-i", "eth0", "-config-file", a + "," + b}).ok());
  EXPECT_EQ(i_, "eth0");
  EXPECT_EQ(f_, "from-a");
  EXPECT_EQ(w_, "from-b");
}

TEST_F(ConfigTest, FirstPassReadsTheEnvironmentsFilesSecondPassTheArguments) {
  registerTool();
  const std::string from_env = file("env.json", R"({"w":"env-file","i":"env-file"})");
  const std::string from_args = file("args.json", R"({"i":"args-file"})");
  environment_ = {"NV_CONFIG_FILE=" + from_env};
  EXPECT_TRUE(config_.Parse({"-config-file", from_args}).ok());
  EXPECT_EQ(i_, "args-file");
  EXPECT_EQ(w_, "env-file");  // kept from the first pass, though no source set it after
  EXPECT_EQ(config_.ConfigFile, from_args);
  EXPECT_FALSE(config_.flags()->WasSet("w"));
}

TEST_F(ConfigTest, APrefixFromAFileOnlyTheSecondPassReadsStillGetsAClient) {
  registerTool();
  const std::string from_args = file("args.json", R"({"parameter-store-prefix":"/late"})");
  environment_ = {"NV_CONFIG_FILE=" + dir_ + "/none.json"};
  parameters_ = {{"/late/i", "late-i"}};
  EXPECT_TRUE(config_.Parse({"-config-file", from_args}).ok());
  EXPECT_EQ(clients_created_, 1);
  EXPECT_EQ(i_, "late-i");
}

TEST_F(ConfigTest, ParameterStoreFailuresFailTheParse) {
  registerTool();
  client_error_ = base::Error("failed to create ssm client");
  EXPECT_EQ(config_.Parse({"-parameter-store-prefix", "/app", "-version"}).message(),
            "failed to create ssm client");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ConfigTest, AFactoryThatGivesNoClientIsAnError) {
  registerTool();
  config_.hooks.new_parameter_store_client = [] {
    return base::Result<std::unique_ptr<ParameterStoreClient>>{};
  };
  EXPECT_EQ(config_.Parse({"-parameter-store-prefix", "/app"}).message(),
            "failed to create ssm client");
}

// The real client reads the process's AWS settings, so only its absence
// without a prefix is the same everywhere.
TEST_F(ConfigTest, TheRealFactoryIsNotCalledWithoutAPrefix) {
  registerTool();
  config_.hooks.new_parameter_store_client = NewParameterStoreClient;
  EXPECT_TRUE(config_.Parse({"-i", "eth0"}).ok());
  EXPECT_EQ(config_.ssmClient(), nullptr);
}

TEST_F(ConfigTest, StoreValuesNeverOverrideHigherSources) {
  registerTool();
  environment_ = {"NV_I=env"};
  parameters_ = {{"/a/i", "store"}, {"/a/f", "a"}, {"/b/f", "b"}, {"/a/sub/f", "nested"},
                 {"/a/B", "64"}, {"/a/s", "bad"}};
  EXPECT_TRUE(config_.Parse({"-parameter-store-prefix", "/a,/b"}).ok());
  EXPECT_EQ(i_, "env");
  EXPECT_EQ(f_, "a");
  EXPECT_EQ(B_, 64u);
  EXPECT_EQ(s_, 0u);  // an unreadable value is ignored, leaving the fallback
  EXPECT_EQ(paths_asked_, (std::vector<std::string>{"/a/", "/b/"}));
}

// The real process hooks: the output reaches descriptor 1 whole, and the
// process ends with status 0.
TEST(ConfigDeathTest, ActionsWriteStandardOutputAndExitZero) {
  actionSwitches() = {};
  char pattern[] = "/tmp/config_stdout.XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  EXPECT_EXIT(
      {
        dup2(fd, STDOUT_FILENO);
        Config config;
        config.Name = "pktgrab";
        config.Version = {"1.9.124"};
        config.EnvPrefix = "CONFIG_DEATH_TEST";
        (void)config.Parse({"-version"});
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  close(fd);
  std::stringstream written;
  written << std::ifstream(pattern).rdbuf();
  EXPECT_EQ(written.str(), "pktgrab version 1.9.124\n");
  unlink(pattern);
  actionSwitches() = {};
}

}  // namespace
}  // namespace config
