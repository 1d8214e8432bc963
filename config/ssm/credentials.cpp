#include "config/ssm/credentials.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "config/ssm/files.h"
#include "config/ssm/service_error.h"
#include "config/ssm/xml.h"

extern char** environ;

namespace ssm {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kStsVersion = "2011-06-15";
constexpr std::size_t kMaxProcessOutput = 1024 * 1024;
constexpr const char* kContainerHost = "http://169.254.170.2";
constexpr const char* kInstanceHost = "http://169.254.169.254";
constexpr const char* kInstanceHostIpv6 = "http://[fd00:ec2::254]";
constexpr const char* kInstanceCredentialsPath = "/latest/meta-data/iam/security-credentials/";

// The outcome of one source: credentials, a failure that ends the search,
// or the reason it had none, which the final "no credentials" error lists.
struct Lookup {
  std::optional<Credentials> found;
  base::Error error;
  std::string absent;

  static Lookup Found(Credentials credentials) { return {std::move(credentials), {}, {}}; }
  static Lookup Failed(base::Error error) { return {std::nullopt, std::move(error), {}}; }
  static Lookup Absent(std::string why) { return {std::nullopt, {}, std::move(why)}; }
  static Lookup From(base::Result<Credentials> result) {
    if (result.error) return Failed(std::move(result.error));
    return Found(std::move(result.value));
  }
};

std::string errnoText(int errnum) {
  char buffer[256];
  return strerror_r(errnum, buffer, sizeof buffer);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// application/x-www-form-urlencoded, with every byte but the unreserved
// ones escaped, as the query protocol's signers expect.
std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::vector<std::string> secretsOf(const Credentials& credentials) {
  return {credentials.secret_access_key, credentials.session_token};
}

std::string property(const Properties& properties, std::string_view key) {
  const auto found = properties.find(key);
  return found == properties.end() ? std::string() : std::string(trim(found->second));
}

std::string defaultSessionName() {
  return base::Format("pktgrab-%d", static_cast<long long>(std::time(nullptr)));
}

// The host of an http(s) URL, brackets kept for IPv6 ("[::1]").
std::string hostOf(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

// Plain HTTP to the container endpoint would hand the credentials to
// whoever is on the path, so it is allowed only to this host and to the
// endpoints that ECS and EKS serve on the link.
bool containerHttpHostAllowed(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "169.254.170.2" ||
      host == "169.254.170.23" || host == "[fd00:ec2::23]") {
    return true;
  }
  return host.starts_with("127.") &&
         std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(c) || c == '.'; });
}

base::Result<int> positiveNumber(const std::string& text, std::string_view origin) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) {
    return {0, base::Error(base::Format("invalid %s %q: want a whole number of at least 1", origin,
                                        text))};
  }
  return {value, {}};
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Runs the command through the shell with its standard output read back;
// standard input and standard error stay ours, so that a prompt or a
// diagnostic of the helper reaches the user.
base::Result<std::string> runCommand(const std::string& command) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {{}, base::Error(base::Format("cannot make a pipe: %s", errnoText(errno)))};
  }
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return {{}, base::Error(base::Format("cannot start /bin/sh: %s", errnoText(spawned)))};
  }
  writer.reset();
  std::string output;
  bool too_long = false;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() + static_cast<std::size_t>(n) > kMaxProcessOutput) too_long = true;
    if (!too_long) output.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return {{}, base::Error(base::Format("killed by signal %d", WTERMSIG(status)))};
  }
  if (WEXITSTATUS(status) != 0) {
    return {{}, base::Error(base::Format("exited with status %d", WEXITSTATUS(status)))};
  }
  if (too_long) {
    return {{}, base::Error(base::Format("wrote more than %d bytes", kMaxProcessOutput))};
  }
  return {std::move(output), {}};
}

class Chain {
 public:
  explicit Chain(const CredentialsContext& context) : context_(context) {}

  base::Result<Credentials> Resolve() {
    std::vector<std::string> absent;
    const std::function<Lookup()> sources[] = {
        [this] { return environment(); },
        [this] { return sharedProfile(); },
        [this] { return environmentWebIdentity(); },
        [this] { return container(); },
        [this] { return instanceMetadata(); },
    };
    for (const auto& source : sources) {
      Lookup lookup = source();
      if (lookup.found) return {std::move(*lookup.found), {}};
      if (lookup.error) return {{}, std::move(lookup.error)};
      absent.push_back(std::move(lookup.absent));
    }
    std::string text = "no AWS credentials found:";
    for (std::size_t i = 0; i < absent.size(); ++i) text += (i == 0 ? " " : "; ") + absent[i];
    return {{}, base::Error(std::move(text))};
  }

 private:
  const Environment& env() const { return context_.environment; }
  const SharedConfig& shared() const { return context_.shared; }

  Lookup environment() {
    const auto key = env().Get("AWS_ACCESS_KEY_ID");
    const auto secret = env().Get("AWS_SECRET_ACCESS_KEY");
    if (!key && !secret) return Lookup::Absent("none in the environment (AWS_ACCESS_KEY_ID)");
    if (!key || !secret) {
      return Lookup::Failed(base::Error(
          key ? "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"
              : "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"));
    }
    return Lookup::Found({*key, *secret, env().Get("AWS_SESSION_TOKEN").value_or(""),
                          "the environment"});
  }

  std::string filesText() const {
    return base::Format("%s or %s", shared().credentials_path, shared().config_path);
  }

  Lookup sharedProfile() {
    if (shared().Find(shared().profile) == nullptr && !shared().profile_chosen) {
      return Lookup::Absent(
          base::Format("no profile %q in %s", shared().profile, filesText()));
    }
    std::vector<std::string> path;
    Lookup lookup = profile(shared().profile, path);
    if (!lookup.found && !lookup.error) {
      lookup.absent = base::Format("profile %q in %s has none", shared().profile, filesText());
    }
    return lookup;
  }

  // One profile's credentials; path holds the profiles whose roles led
  // here, to tell a loop of source_profile references.
  Lookup profile(const std::string& name, std::vector<std::string>& path) {
    const Properties* properties = shared().Find(name);
    if (properties == nullptr) {
      return Lookup::Failed(
          base::Error(base::Format("profile %q is not in %s", name, filesText())));
    }
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      std::string loop;
      for (const std::string& step : path) loop += base::Format("%q -> ", step);
      return Lookup::Failed(base::Error(
          base::Format("profiles name each other as source_profile: %s%q", loop, name)));
    }
    const std::string origin = base::Format("profile %q", name);
    const std::string role_arn = property(*properties, "role_arn");
    if (!role_arn.empty()) {
      path.push_back(name);
      Lookup lookup = profileRole(name, *properties, role_arn, path);
      path.pop_back();
      return lookup;
    }
    if (Lookup keys = staticKeys(*properties, origin); keys.found || keys.error) return keys;
    if (const std::string command = property(*properties, "credential_process"); !command.empty()) {
      return credentialProcess(command, origin);
    }
    return Lookup::Absent({});
  }

  Lookup staticKeys(const Properties& properties, const std::string& origin) {
    const std::string key = property(properties, "aws_access_key_id");
    const std::string secret = property(properties, "aws_secret_access_key");
    if (key.empty() && secret.empty()) return Lookup::Absent({});
    if (key.empty() || secret.empty()) {
      return Lookup::Failed(base::Error(base::Format(
          "%s has %s but not %s", origin, key.empty() ? "aws_secret_access_key" : "aws_access_key_id",
          key.empty() ? "aws_access_key_id" : "aws_secret_access_key")));
    }
    return Lookup::Found({key, secret, property(properties, "aws_session_token"), origin});
  }

  Lookup profileRole(const std::string& name, const Properties& properties,
                     const std::string& role_arn, std::vector<std::string>& path) {
    const std::string origin = base::Format("profile %q", name);
    std::string session = property(properties, "role_session_name");
    if (session.empty()) session = defaultSessionName();
    if (const std::string token_file = property(properties, "web_identity_token_file");
        !token_file.empty()) {
      return webIdentity(token_file, role_arn, session, origin);
    }
    if (!property(properties, "mfa_serial").empty()) {
      return Lookup::Failed(base::Error(base::Format(
          "%s needs an MFA code (mfa_serial), which this program cannot ask for", origin)));
    }
    Lookup source;
    const std::string source_profile = property(properties, "source_profile");
    const std::string credential_source = property(properties, "credential_source");
    if (!source_profile.empty() && source_profile == name) {
      source = staticKeys(properties, origin);  // a profile may hold the keys for its own role
    } else if (!source_profile.empty()) {
      source = profile(source_profile, path);
    } else if (credential_source == "Environment") {
      source = environment();
    } else if (credential_source == "EcsContainer") {
      source = container();
    } else if (credential_source == "Ec2InstanceMetadata") {
      source = instanceMetadata();
    } else {
      return Lookup::Failed(base::Error(base::Format(
          "%s has role_arn but no source_profile, credential_source or web_identity_token_file",
          origin)));
    }
    if (source.error) return source;
    if (!source.found) {
      return Lookup::Failed(base::Error(base::Format(
          "%s: the source of its role's credentials has none%s", origin,
          source.absent.empty() ? "" : " (" + source.absent + ")")));
    }
    std::string body = base::Format("Action=AssumeRole&Version=%s&RoleArn=%s&RoleSessionName=%s",
                                    kStsVersion, formEncode(role_arn), formEncode(session));
    if (const std::string external_id = property(properties, "external_id"); !external_id.empty()) {
      body += "&ExternalId=" + formEncode(external_id);
    }
    if (const std::string duration = property(properties, "duration_seconds"); !duration.empty()) {
      body += "&DurationSeconds=" + formEncode(duration);
    }
    return assumeRole("sts AssumeRole", std::move(body), &*source.found,
                      base::Format("role %s of %s", role_arn, origin));
  }

  Lookup environmentWebIdentity() {
    const auto token_file = env().Get("AWS_WEB_IDENTITY_TOKEN_FILE");
    const auto role_arn = env().Get("AWS_ROLE_ARN");
    if (!token_file || !role_arn) {
      return Lookup::Absent("no web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN)");
    }
    return webIdentity(*token_file, *role_arn,
                       env().Get("AWS_ROLE_SESSION_NAME").value_or(defaultSessionName()),
                       "web identity");
  }

  Lookup webIdentity(const std::string& token_file, const std::string& role_arn,
                     const std::string& session, const std::string& origin) {
    const std::string path = env().ExpandHome(token_file).value_or(token_file);
    auto [token, error] = ReadWholeFile(path);
    if (error) return Lookup::Failed(base::Error(base::Format("%s: %v", origin, error)));
    const std::string body = base::Format(
        "Action=AssumeRoleWithWebIdentity&Version=%s&RoleArn=%s&RoleSessionName=%s"
        "&WebIdentityToken=%s",
        kStsVersion, formEncode(role_arn), formEncode(session), formEncode(trim(token)));
    Lookup lookup = assumeRole("sts AssumeRoleWithWebIdentity", body, nullptr,
                               base::Format("role %s of %s", role_arn, origin));
    // The token is a bearer credential: keep it out of any message.
    if (lookup.error) {
      const std::string token_text(trim(token));
      lookup.error = base::Error(Redact(lookup.error.message(), std::span(&token_text, 1)));
    }
    return lookup;
  }

  // An STS call that answers with credentials; signed with `signer` when
  // given (AssumeRole), unsigned otherwise (AssumeRoleWithWebIdentity).
  Lookup assumeRole(std::string_view call, std::string body, const Credentials* signer,
                    const std::string& origin) {
    auto [endpoint, error] = ResolveEndpoint(env(), shared(), "sts", context_.region);
    if (error) return Lookup::Failed(std::move(error));
    HttpRequest request{.method = "POST",
                        .url = endpoint,
                        .headers = {"Content-Type: application/x-www-form-urlencoded; charset=utf-8"},
                        .body = std::move(body),
                        .signing = {}};
    std::vector<std::string> secrets;
    if (signer != nullptr) {
      request.signing = signer->For(context_.region, "sts");
      secrets = secretsOf(*signer);
    }
    const SendResult sent = SendWithRetries(context_.http, request, context_.retry, context_.hooks);
    if (sent.outcome.error || sent.outcome.response.status != 200) {
      const base::Error failure = CallError(call, endpoint, sent.outcome, sent.attempts, secrets);
      return Lookup::Failed(base::Error(base::Format("credentials of %s: %v", origin, failure)));
    }
    return Lookup::From(ParseStsCredentials(sent.outcome.response.body,
                                            base::Format("%s for %s", call, origin)));
  }

  Lookup credentialProcess(const std::string& command, const std::string& origin) {
    auto [output, error] = runCommand(command);
    if (error) {
      return Lookup::Failed(
          base::Error(base::Format("credential_process of %s: %v", origin, error)));
    }
    return Lookup::From(ParseCredentialsJson(
        output, JsonShape::kProcess, base::Format("credential_process of %s", origin)));
  }

  Lookup container() {
    std::string url;
    if (auto relative = env().Get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
      url = kContainerHost + *relative;
    } else if (auto full = env().Get("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
      url = *full;
      const bool https = url.starts_with("https://");
      if (!https && !(url.starts_with("http://") && containerHttpHostAllowed(hostOf(url)))) {
        return Lookup::Failed(base::Error(base::Format(
            "AWS_CONTAINER_CREDENTIALS_FULL_URI %q: plain http is allowed only to a loopback "
            "address or the ECS and EKS credential endpoints",
            url)));
      }
    } else {
      return Lookup::Absent(
          "no container endpoint (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI)");
    }
    HttpRequest request{.method = "GET", .url = url, .direct = true};
    request.connect_timeout = milliseconds(2000);
    request.total_timeout = milliseconds(5000);
    std::string token;
    if (auto token_file = env().Get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
      auto [text, error] = ReadWholeFile(env().ExpandHome(*token_file).value_or(*token_file));
      if (error) {
        return Lookup::Failed(base::Error(base::Format("container credentials: %v", error)));
      }
      token = trim(text);
    } else {
      token = env().Get("AWS_CONTAINER_AUTHORIZATION_TOKEN").value_or("");
    }
    if (token.find_first_of("\r\n") != std::string::npos) {
      return Lookup::Failed(
          base::Error("container credentials: the authorization token holds a line break"));
    }
    if (!token.empty()) request.headers.push_back("Authorization: " + token);
    const RetryPolicy policy{.max_attempts = 3, .base_delay = milliseconds(100),
                             .max_backoff = milliseconds(1000)};
    const SendResult sent = SendWithRetries(context_.http, request, policy, context_.hooks);
    if (sent.outcome.error || sent.outcome.response.status != 200) {
      const std::vector<std::string> secrets{token};
      return Lookup::Failed(
          CallError("container credentials", url, sent.outcome, sent.attempts, secrets));
    }
    return Lookup::From(ParseCredentialsJson(sent.outcome.response.body, JsonShape::kMetadata,
                                             base::Format("the container endpoint %s", url)));
  }

  Lookup instanceMetadata() {
    if (env().IsTrue("AWS_EC2_METADATA_DISABLED")) {
      return Lookup::Absent("instance metadata service disabled by AWS_EC2_METADATA_DISABLED");
    }
    std::string base = env().Get("AWS_EC2_METADATA_SERVICE_ENDPOINT")
                           .value_or(shared().Get("ec2_metadata_service_endpoint").value_or(""));
    if (base.empty()) {
      const std::string mode =
          env().Get("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")
              .value_or(shared().Get("ec2_metadata_service_endpoint_mode").value_or(""));
      base = mode == "IPv6" || mode == "ipv6" ? kInstanceHostIpv6 : kInstanceHost;
    }
    while (base.ends_with("/")) base.pop_back();

    RetryPolicy policy{.max_attempts = 1, .base_delay = milliseconds(100),
                       .max_backoff = milliseconds(1000)};
    milliseconds timeout(1000);
    if (auto text = env().Get("AWS_METADATA_SERVICE_TIMEOUT")) {
      auto [seconds, error] = positiveNumber(*text, "AWS_METADATA_SERVICE_TIMEOUT");
      if (error) return Lookup::Failed(std::move(error));
      timeout = milliseconds(1000LL * seconds);
    }
    if (auto text = env().Get("AWS_METADATA_SERVICE_NUM_ATTEMPTS")) {
      auto [attempts, error] = positiveNumber(*text, "AWS_METADATA_SERVICE_NUM_ATTEMPTS");
      if (error) return Lookup::Failed(std::move(error));
      policy.max_attempts = attempts;
    }
    auto send = [&](std::string method, std::string path, std::string header) {
      HttpRequest request{.method = std::move(method), .url = base + path,
                          .headers = {std::move(header)}, .direct = true};
      request.connect_timeout = timeout;
      request.total_timeout = timeout;
      return SendWithRetries(context_.http, request, policy, context_.hooks);
    };

    // IMDSv2: a session token first, then the role, then its credentials.
    const SendResult token = send("PUT", "/latest/api/token",
                                  "X-aws-ec2-metadata-token-ttl-seconds: 21600");
    if (token.outcome.error || token.outcome.response.status != 200) {
      const std::vector<std::string> none;
      return Lookup::Absent(base::Format(
          "no instance metadata service (%v)",
          CallError("token request", base + "/latest/api/token", token.outcome, token.attempts,
                    none)));
    }
    const std::string& session = token.outcome.response.body;
    const std::vector<std::string> secrets{session};
    const std::string header = "X-aws-ec2-metadata-token: " + session;
    const SendResult roles = send("GET", kInstanceCredentialsPath, header);
    if (!roles.outcome.error && roles.outcome.response.status == 404) {
      return Lookup::Absent("the instance metadata service has no IAM role for this instance");
    }
    if (roles.outcome.error || roles.outcome.response.status != 200) {
      return Lookup::Failed(CallError("instance metadata", base + kInstanceCredentialsPath,
                                      roles.outcome, roles.attempts, secrets));
    }
    const std::string role(trim(roles.outcome.response.body.substr(
        0, roles.outcome.response.body.find('\n'))));
    if (role.empty()) {
      return Lookup::Absent("the instance metadata service has no IAM role for this instance");
    }
    const SendResult credentials = send("GET", kInstanceCredentialsPath + role, header);
    if (credentials.outcome.error || credentials.outcome.response.status != 200) {
      return Lookup::Failed(CallError("instance metadata", base + kInstanceCredentialsPath + role,
                                      credentials.outcome, credentials.attempts, secrets));
    }
    return Lookup::From(ParseCredentialsJson(
        credentials.outcome.response.body, JsonShape::kMetadata,
        base::Format("the instance metadata service (role %s)", role)));
  }

  const CredentialsContext& context_;
};

std::string jsonString(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Signing Credentials::For(std::string_view region, std::string_view service) const {
  return Signing{std::string(region), std::string(service), access_key_id, secret_access_key,
                 session_token};
}

base::Result<Credentials> ResolveCredentials(const CredentialsContext& context) {
  return Chain(context).Resolve();
}

base::Result<Credentials> ParseCredentialsJson(std::string_view json, JsonShape shape,
                                               std::string_view origin) {
  auto fail = [&](std::string_view what) {
    return base::Result<Credentials>{{}, base::Error(base::Format("%s: %s", origin, what))};
  };
  const auto document = nlohmann::json::parse(json, nullptr, false);
  if (!document.is_object()) return fail("the answer is not a JSON object");
  if (shape == JsonShape::kProcess) {
    const auto version = document.find("Version");
    if (version == document.end() || !version->is_number_integer() || *version != 1) {
      return fail("the answer needs \"Version\": 1");
    }
  } else if (const std::string code = jsonString(document, "Code");
             !code.empty() && code != "Success") {
    return fail(base::Format("the answer's Code is %q", code));
  }
  Credentials credentials;
  credentials.access_key_id = jsonString(document, "AccessKeyId");
  credentials.secret_access_key = jsonString(document, "SecretAccessKey");
  credentials.session_token =
      jsonString(document, shape == JsonShape::kProcess ? "SessionToken" : "Token");
  credentials.source = std::string(origin);
  if (credentials.access_key_id.empty()) return fail("the answer has no AccessKeyId");
  if (credentials.secret_access_key.empty()) return fail("the answer has no SecretAccessKey");
  return {std::move(credentials), {}};
}

base::Result<Credentials> ParseStsCredentials(std::string_view xml, std::string_view origin) {
  const auto block = XmlElementText(xml, "Credentials");
  Credentials credentials;
  if (block) {
    credentials.access_key_id = XmlElementText(*block, "AccessKeyId").value_or("");
    credentials.secret_access_key = XmlElementText(*block, "SecretAccessKey").value_or("");
    credentials.session_token = XmlElementText(*block, "SessionToken").value_or("");
  }
  credentials.source = std::string(origin);
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      credentials.session_token.empty()) {
    return {{}, base::Error(base::Format("%s: the answer holds no credentials", origin))};
  }
  return {std::move(credentials), {}};
}

}  // namespace ssm
