/*
 * Turns the text of the shared config and credentials files into per-profile property maps, then
 * resolves the region and service endpoint from them and the environment. ParseSharedFile feeds
 * each line in order to a Parser, which tracks the current section and the property an indented
 * line may continue, and hands back its SharedFile once. LoadSharedConfig reads both files, parses
 * them and merges them with MergeSharedFiles, where credentials keys override config keys.
 * ResolveRegion and ResolveEndpoint read that merged SharedConfig, checking environment variables
 * before the chosen profile's keys.
 */
#include "aws/aws_config.h"

#include <algorithm>
#include <cctype>

#include "aws/files.h"
#include "aws/url.h"
#include "base/format.h"
#include "base/strings.h"

namespace aws {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and carriage returns from both ends, so a CRLF line such as "OUTPUT=json\r"
// becomes "OUTPUT=json". Other whitespace, such as a form feed, stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Splits "[profile  name]" into its kind word and the name after it. A
// quoted name ("[profile \"my prof\"]") loses its quotes, as the SDKs read it.
std::pair<std::string_view, std::string_view> splitKind(std::string_view header) {
  // Only the first blank splits. "profile   spaced name  " gives kind "profile" and, after trim,
  // the name "spaced name".
  const std::size_t blank = header.find_first_of(" \t");
  if (blank == std::string_view::npos) return {header, {}};
  std::string_view name = trim(header.substr(blank));
  // Quotes are removed only when both ends have one. "\"half" keeps its lone quote, and "\"\""
  // becomes empty, which select then skips.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return {header.substr(0, blank), name};
}

// Holds the state carried between the lines of one file: the section being filled (or none),
// whether the current section is dropped, and the last property an indented line may extend. Line
// is called once per line in file order, then Take once.
class Parser {
 public:
  Parser(FileKind kind, std::string_view file_name) : kind_(kind), file_name_(file_name) {}

  base::Error Line(std::string_view raw) {
    // The counter rises before any early return, so error messages carry 1-based numbers that also
    // count comment and blank lines.
    ++line_;
    const std::string_view text = trim(raw);
    if (text.empty()) {
      property_.clear();  // a blank line ends what an indented line could continue
      return {};
    }
    // A comment leaves property_ untouched, so "  # a comment inside" between nested lines does
    // not end them.
    if (text.front() == '#' || text.front() == ';') return {};
    if (text.front() == '[') return header(text);
    // Both conditions hold only before the first header. Inside a dropped section, properties are
    // still parsed but stored nowhere.
    if (section_ == nullptr && !skipping_) return fail("a property outside any section");
    // Indentation is judged on the untrimmed line. An indented line with no remembered property,
    // such as one right after a header or a blank line, is read as a new property.
    if (isBlank(raw.front()) && !property_.empty()) return continuation(text);
    return property(text);
  }

  // Moves the result out. section_ pointed into file_, so Line should not be called after this.
  SharedFile Take() { return std::move(file_); }

 private:
  base::Error fail(std::string_view what) const {
    return base::Error(base::Format("%s line %d: %s", file_name_, line_, what));
  }

  base::Error header(std::string_view text) {
    // The first ']' closes the header, so a section name cannot contain one.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("a section header needs a closing \"]\"");
    const std::string_view rest = trim(text.substr(close + 1));
    if (!rest.empty() && rest.front() != '#' && rest.front() != ';') {
      return fail("only a comment may follow a section header");
    }
    select(trim(text.substr(1, close - 1)));
    // A header ends any continuation, so an indented line right after it is read as a fresh
    // property.
    property_.clear();
    return {};
  }

  // Points section_ at the table the header names, or at none for sections
  // that are not ours to read.
  void select(std::string_view name) {
    // Starts out as skipping. Only a recognised section clears skipping_ at the end.
    section_ = nullptr;
    skipping_ = true;
    if (kind_ == FileKind::kCredentials) {
      // Credentials section names are taken whole, so "[profile x]" there is a profile literally
      // called "profile x". An empty "[]" is skipped.
      if (!name.empty()) section_ = &file_.profiles[std::string(name)];
    } else if (name == "default") {
      // "[profile default]" reaches this same map entry through the branch below.
      section_ = &file_.profiles["default"];
    } else {
      const auto [word, rest] = splitKind(name);
      // A single word such as "[dev]", or an empty quoted name, is skipped. So is any kind word
      // other than profile or services, such as sso-session.
      if (rest.empty()) return;
      // operator[] creates the entry. A repeated header therefore adds to the same map, and a
      // section with no properties still appears.
      if (word == "profile") section_ = &file_.profiles[std::string(rest)];
      if (word == "services") section_ = &file_.services[std::string(rest)];
    }
    skipping_ = section_ == nullptr;
  }

  base::Error property(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail("a property needs \"name = value\"");
    // Names are lower-cased, so "Region" becomes "region". The value keeps its case and everything
    // after the first '=', including '#' and ';', since inline comments are not recognised.
    const std::string name = base::AsciiLower(trim(text.substr(0, equals)));
    if (name.empty()) return fail("a property needs a name before \"=\"");
    const std::string_view value = trim(text.substr(equals + 1));
    // The name is remembered even when section_ is null, so indented lines under a dropped
    // property are consumed rather than rejected.
    property_ = name;
    // An empty value marks a parent. "s3 =" followed by "  addressing_style = path" stores
    // "s3.addressing_style".
    nested_ = value.empty();
    if (section_ != nullptr) (*section_)[name] = std::string(value);
    return {};
  }

  base::Error continuation(std::string_view text) {
    if (!nested_) {
      // For a property with a value, the trimmed indented text is appended after a newline:
      // "first" then "  second" gives "first\nsecond".
      if (section_ != nullptr) (*section_)[property_] += "\n" + std::string(text);
      return {};
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail("a nested property needs \"name = value\"");
    const std::string name = base::AsciiLower(trim(text.substr(0, equals)));
    if (name.empty()) return fail("a nested property needs a name before \"=\"");
    // The nested name is lower-cased and joined to the already lower-case parent with a dot.
    if (section_ != nullptr) {
      (*section_)[property_ + "." + name] = std::string(trim(text.substr(equals + 1)));
    }
    return {};
  }

  const FileKind kind_;
  const std::string_view file_name_;
  SharedFile file_;
  int line_ = 0;
  Properties* section_ = nullptr;
  bool skipping_ = false;   // inside a section that is not read
  std::string property_;    // the property an indented line continues
  bool nested_ = false;     // whether that property holds nested ones
};

// Accepts only ASCII letters, digits and '-'. A region such as "us-east-1.evil.example/" therefore
// cannot add dots, slashes or spaces to the host ResolveEndpoint builds.
bool validRegion(std::string_view region) {
  return std::all_of(region.begin(), region.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Goes through unsigned char, because toupper on a negative char is undefined. "ssm" becomes
// "SSM", forming AWS_ENDPOINT_URL_SSM.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

struct Setting {
  std::string value;
  std::string origin;  // where it came from, for messages
};

// Tries, in order, the per-service variable, AWS_ENDPOINT_URL, the services section and then the
// profile's endpoint_url. The first that is set wins, and each result carries its origin for
// messages.
std::optional<Setting> configuredEndpoint(const Environment& environment,
                                          const SharedConfig& shared, std::string_view service_id) {
  const std::string variable = "AWS_ENDPOINT_URL_" + upper(service_id);
  if (auto url = environment.Get(variable)) return Setting{*url, variable};
  if (auto url = environment.Get("AWS_ENDPOINT_URL")) return Setting{*url, "AWS_ENDPOINT_URL"};
  const std::string where = base::Format("profile %q of %s", shared.profile, shared.config_path);
  // The profile's "services" key names a section: services = local selects [services local]. The
  // key looked up there is the nested "<id>.endpoint_url". An empty value falls through to the
  // profile's own endpoint_url.
  if (auto services = shared.Get("services")) {
    const auto section = shared.services.find(*services);
    if (section != shared.services.end()) {
      const auto url = section->second.find(std::string(service_id) + ".endpoint_url");
      if (url != section->second.end() && !url->second.empty()) {
        return Setting{url->second,
                       base::Format("services %q of %s", *services, shared.config_path)};
      }
    }
  }
  if (auto url = shared.Get("endpoint_url"); url && !url->empty()) return Setting{*url, where};
  return std::nullopt;
}

// Checks an endpoint URL and gives it as libcurl, which connects to it,
// reads it: with a path ("/" when it has none). libcurl also takes
// "http:/host" and "https:///host"; the scheme must be written out with
// its "//" and followed by a host, so that the host is the one the text
// shows.
base::Result<std::string> normaliseEndpoint(const Setting& endpoint) {
  const std::string& url = endpoint.value;
  const CurlUrl parsed(curl_url());
  const bool read = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                           CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  const std::string scheme = read ? UrlPart(parsed.get(), CURLUPART_SCHEME) : "";
  if ((scheme != "https" && scheme != "http") ||
      !base::AsciiLower(url).starts_with(scheme + "://")) {
    return base::Failure(
        base::Format("invalid endpoint URL %q from %s: it must begin with https:// or http://", url,
                     endpoint.origin));
  }
  const std::string_view authority = std::string_view(url).substr(scheme.size() + 3);
  if (authority.empty() ||
      std::string_view("/?#").find(authority.front()) != std::string_view::npos) {
    return base::Failure(
        base::Format("invalid endpoint URL %q from %s: it names no host", url, endpoint.origin));
  }
  return UrlPart(parsed.get(), CURLUPART_URL);
}

// A true-or-false setting: the variable, else the profile's key. Any
// other value is an error, since these settings exist for compliance and
// a misspelt one must not pass for false.
base::Result<bool> endpointFlag(const Environment& environment, const SharedConfig& shared,
                                const char* variable, const char* key) {
  std::string text;
  std::string origin;
  // A set variable wins over the profile. An empty profile value counts as unset and gives false.
  if (auto value = environment.Get(variable)) {
    text = *value;
    origin = base::Format("%s %q", variable, text);
  } else if (auto configured = shared.Get(key); configured && !configured->empty()) {
    text = *configured;
    origin =
        base::Format("%s %q in profile %q of %s", key, text, shared.profile, shared.config_path);
  } else {
    return false;
  }
  // Case is ignored, so "TRUE" and "False" are accepted, while "yes" or "1" are errors.
  const std::string value = base::AsciiLower(text);
  if (value == "true") return true;
  if (value == "false") return false;
  return base::Failure(base::Format("invalid %s: want true or false", origin));
}

// Where a region's service hosts live. FIPS hosts are "<id>-fips.<region>"
// except in GovCloud, where the ordinary hosts are the FIPS ones.
struct Partition {
  std::string_view prefix;
  const char* dns_suffix;
  const char* dual_stack_suffix;  // nullptr: unknown here
  bool fips_is_ordinary;
};

// Searched in order by prefix. "us-iso" also matches "us-isob-east-1". A region matching none
// falls to kCommercial.
constexpr Partition kPartitions[] = {
    {"cn-", "amazonaws.com.cn", "api.amazonwebservices.com.cn", false},
    {"us-gov-", "amazonaws.com", "api.aws", true},
    // The isolated partitions have suffixes of their own that this client
    // does not know; only their ordinary hosts are as elsewhere.
    {"us-iso", "amazonaws.com", nullptr, false},
    {"eu-iso", "amazonaws.com", nullptr, false},
};
constexpr Partition kCommercial{"", "amazonaws.com", "api.aws", false};

const Partition& partitionOf(std::string_view region) {
  for (const Partition& partition : kPartitions) {
    if (region.starts_with(partition.prefix)) return partition;
  }
  return kCommercial;
}

}  // namespace

base::Result<SharedFile> ParseSharedFile(std::string_view text, FileKind kind,
                                         std::string_view file_name) {
  Parser parser(kind, file_name);
  // A final line without '\n' is still parsed. A trailing '\n' adds no empty line, because the
  // loop ends once text is empty. A '\r' is left for trim.
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // The first error stops parsing, and no partial file is returned.
    if (auto error = parser.Line(line)) return base::Failure(std::move(error));
  }
  return parser.Take();
}

const Properties* SharedConfig::Find(std::string_view name) const {
  const auto found = profiles.find(name);
  return found == profiles.end() ? nullptr : &found->second;
}

// Yields nothing when the chosen profile or the key is absent. An empty value comes back as an
// empty string, so callers test emptiness themselves.
std::optional<std::string> SharedConfig::Get(std::string_view key) const {
  const Properties* properties = Find(profile);
  if (properties == nullptr) return std::nullopt;
  const auto found = properties->find(key);
  if (found == properties->end()) return std::nullopt;
  return found->second;
}

SharedConfig MergeSharedFiles(std::string profile, bool profile_chosen, const SharedFile& config,
                              const SharedFile& credentials) {
  SharedConfig shared;
  shared.profile = std::move(profile);
  shared.profile_chosen = profile_chosen;
  shared.profiles = config.profiles;
  // Services come only from the config file; credentials sections are all profiles.
  shared.services = config.services;
  for (const auto& [name, properties] : credentials.profiles) {
    Properties& merged = shared.profiles[name];
    // The merge is per key: a credentials value replaces the config value of the same key, and
    // config-only keys stay.
    for (const auto& [key, value] : properties) merged[key] = value;
  }
  return shared;
}

base::Result<SharedConfig> LoadSharedConfig(const Environment& environment) {
  struct Source {
    const char* variable;
    const char* fallback;
    FileKind kind;
    std::string path;
    SharedFile parsed;
  } sources[] = {
      {"AWS_CONFIG_FILE", "~/.aws/config", FileKind::kConfig, {}, {}},
      {"AWS_SHARED_CREDENTIALS_FILE", "~/.aws/credentials", FileKind::kCredentials, {}, {}},
  };
  for (Source& source : sources) {
    // A set variable replaces the default path, and both forms pass through ExpandHome. When that
    // yields nothing, the fallback text is kept only for messages and no file is read.
    const auto path =
        environment.ExpandHome(environment.Get(source.variable).value_or(source.fallback));
    if (!path) {
      source.path = source.fallback;  // no HOME: there is no default file to read
      continue;
    }
    source.path = *path;
    // A read error aborts the load. An empty optional means the file is missing, which leaves
    // parsed empty.
    auto text = ReadFileIfExists(source.path, Writers::kThisAccount);
    if (!text) return base::Failure(std::move(text.error()));
    if (!*text) continue;
    auto parsed = ParseSharedFile(**text, source.kind, source.path);
    if (!parsed) return base::Failure(std::move(parsed.error()));
    source.parsed = std::move(*parsed);
  }
  std::optional<std::string> profile = environment.Get("AWS_PROFILE");
  if (!profile) profile = environment.Get("AWS_DEFAULT_PROFILE");
  // profile_chosen is true when either AWS_PROFILE or AWS_DEFAULT_PROFILE was set.
  SharedConfig shared = MergeSharedFiles(profile.value_or("default"), profile.has_value(),
                                         sources[0].parsed, sources[1].parsed);
  shared.config_path = sources[0].path;
  shared.credentials_path = sources[1].path;
  return shared;
}

base::Result<std::string> ResolveRegion(const Environment& environment,
                                        const SharedConfig& shared) {
  std::optional<Setting> region;
  if (auto value = environment.Get("AWS_REGION")) {
    region = Setting{*value, "AWS_REGION"};
  } else if (auto fallback = environment.Get("AWS_DEFAULT_REGION")) {
    region = Setting{*fallback, "AWS_DEFAULT_REGION"};
  } else if (auto configured = shared.Get("region"); configured && !configured->empty()) {
    region =
        Setting{*configured, base::Format("profile %q of %s", shared.profile, shared.config_path)};
  }
  if (!region) {
    return base::Failure(
        base::Format("no AWS region: set AWS_REGION, or region in profile %q of %s", shared.profile,
                     shared.config_path));
  }
  if (!validRegion(region->value)) {
    return base::Failure(
        base::Format("invalid AWS region %q from %s", region->value, region->origin));
  }
  return region->value;
}

base::Result<std::string> ResolveEndpoint(const Environment& environment,
                                          const SharedConfig& shared, std::string_view service_id,
                                          std::string_view region) {
  // Both flags are parsed before any override is looked at, so a malformed value fails even when
  // an explicit endpoint would be used.
  const auto fips_setting =
      endpointFlag(environment, shared, "AWS_USE_FIPS_ENDPOINT", "use_fips_endpoint");
  if (!fips_setting) return base::Failure(fips_setting.error());
  const auto dual_stack_setting =
      endpointFlag(environment, shared, "AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint");
  if (!dual_stack_setting) return base::Failure(dual_stack_setting.error());
  const bool fips = *fips_setting;
  const bool dual_stack = *dual_stack_setting;

  const bool ignore =
      environment.IsTrue("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS") ||
      base::AsciiLower(shared.Get("ignore_configured_endpoint_urls").value_or("")) == "true";
  if (!ignore) {
    // An explicit endpoint is taken as it is, FIPS and dual-stack settings
    // notwithstanding: whoever names the host has chosen it.
    if (auto configured = configuredEndpoint(environment, shared, service_id)) {
      return normaliseEndpoint(*configured);
    }
  }
  const Partition& partition = partitionOf(region);
  // The isolated partitions have no dual-stack suffix, and this test uses that for FIPS too, so
  // either variant fails there. The message names FIPS when both are asked for.
  if ((fips || dual_stack) && partition.dual_stack_suffix == nullptr) {
    return base::Failure(
        base::Format("%s endpoints are asked for, but this client knows none in region %q",
                     fips ? "FIPS" : "dual-stack", region));
  }
  // In us-gov-west-1, FIPS alone keeps "ssm" on amazonaws.com, while FIPS with dual-stack gives
  // "ssm-fips". In every other partition, FIPS adds "-fips".
  const std::string host = fips && (!partition.fips_is_ordinary || dual_stack)
                               ? std::string(service_id) + "-fips"
                               : std::string(service_id);
  const char* suffix = dual_stack ? partition.dual_stack_suffix : partition.dns_suffix;
  return base::Format("https://%s.%s.%s/", host, region, suffix);
}

}  // namespace aws
