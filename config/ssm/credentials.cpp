/*
 * Finds AWS credentials by trying sources in a fixed order and stopping at the first that either
 * yields credentials or fails. The order is environment keys; then the shared profile and the
 * environment's web identity, in an order set by whether a profile was chosen; then the container
 * endpoint; then instance metadata. A source with nothing to offer adds only a reason to the final
 * error. Profiles may assume a role through STS, following source_profile chains with loop
 * detection, or may run a credential_process through the shell under time and output limits.
 * Credentials from each source are checked for control characters, and secrets are handed to the
 * error builders so messages can redact them.
 */
#include "config/ssm/credentials.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "config/ssm/files.h"
#include "config/ssm/json.h"
#include "config/ssm/service_error.h"
#include "config/ssm/xml.h"

// Handed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace ssm {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kStsVersion = "2011-06-15";
// Cap on a credential_process's standard output, 1 MiB; readOutput stops at one byte more.
constexpr std::size_t kMaxProcessOutput = 1024 * 1024;
// As long as the SDKs give a credential_process by default.
constexpr std::chrono::seconds kProcessTimeLimit{60};
constexpr const char* kContainerHost = "http://169.254.170.2";
// Must name the same host as kContainerHost: relativeContainerUrl compares the host libcurl reads
// from the joined URL against this bare address.
constexpr const char* kContainerAddress = "169.254.170.2";
constexpr const char* kInstanceHost = "http://169.254.169.254";
constexpr const char* kInstanceHostIpv6 = "http://[fd00:ec2::254]";
// Reading this path lists the instance's role names; appending a role name reads that role's
// credentials.
constexpr const char* kInstanceCredentialsPath = "/latest/meta-data/iam/security-credentials/";

// The outcome of one source: credentials, a failure that ends the search,
// or the reason it had none, which the final "no credentials" error lists.
struct Lookup {
  // Exactly one of the three is meant to be set. Resolve checks found first, then error, and
  // otherwise keeps absent as a reason. absent may be empty (profile() returns Absent({})), in
  // which case sharedProfile supplies the text.
  std::optional<Credentials> found;
  base::Error error;
  std::string absent;

  static Lookup Found(Credentials credentials) { return {std::move(credentials), {}, {}}; }
  static Lookup Failed(base::Error error) { return {std::nullopt, std::move(error), {}}; }
  static Lookup Absent(std::string why) { return {std::nullopt, {}, std::move(why)}; }
  // Gives only Found or Failed, never Absent, so a malformed answer ends the whole search.
  static Lookup From(base::Pair<Credentials> result) {
    if (result.error) return Failed(std::move(result.error));
    return Found(std::move(result.value));
  }
};

std::string errnoText(int errnum) {
  char buffer[256];
  // The GNU form of strerror_r returns a char pointer, into buffer or to static text; the
  // std::string copies it before buffer goes out of scope.
  return strerror_r(errnum, buffer, sizeof buffer);
}

std::string_view trim(std::string_view text) {
  // The unsigned char cast keeps isspace defined for bytes at or above 0x80; only whitespace as
  // isspace sees it is removed.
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
  // Example: "a b/c" becomes "a%20b%2Fc". A space is escaped as %20, not '+', and each byte of a
  // multibyte character is escaped on its own, as in 0xC3 to "%C3".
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
  // The values to redact from errors of calls signed with these credentials; the access key id is
  // not among them.
  return {credentials.secret_access_key, credentials.session_token};
}

std::string property(const Properties& properties, std::string_view key) {
  const auto found = properties.find(key);
  // A missing key and a value of only whitespace both give "", so callers treat an empty result as
  // unset.
  return found == properties.end() ? std::string() : std::string(trim(found->second));
}

std::string defaultSessionName() {
  // Used when no role_session_name or AWS_ROLE_SESSION_NAME is given; the suffix is the current
  // time in seconds.
  return base::Format("pktgrab-%d", static_cast<long long>(std::time(nullptr)));
}

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // brackets kept for IPv6 ("[::1]")
};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part libcurl cannot give comes back as "", which matches none of the allowed hosts or
  // schemes.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The scheme and host as libcurl itself reads the URL, since libcurl is
// what connects to it; empty parts when it cannot read it.
UrlParts partsOf(const std::string& url) {
  // The deleter frees the handle on every return path.
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  return {urlPart(handle.get(), CURLUPART_SCHEME), urlPart(handle.get(), CURLUPART_HOST)};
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

// A value bound for a request header or the signature: a line break in one
// would start a header of its own, and no other control character belongs
// in a key or a token either.
bool holdsControl(std::string_view value) {
  // Tab counts as a control byte too, while bytes at or above 0x80 pass, so UTF-8 text survives.
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Names the setting, never the value, which is a secret.
base::Error controlError(std::string_view setting) {
  return base::Error(
      base::Format("%s must not hold a line break or another control character", setting));
}

// The key id, secret and token, each named as its source calls it.
struct FieldNames {
  std::string key;
  std::string secret;
  std::string token;
};

// Checks key, secret and token in that order and reports only the first offending field, under the
// name its source uses.
base::Error checkFields(const Credentials& credentials, const FieldNames& names) {
  if (holdsControl(credentials.access_key_id)) return controlError(names.key);
  if (holdsControl(credentials.secret_access_key)) return controlError(names.secret);
  if (holdsControl(credentials.session_token)) return controlError(names.token);
  return {};
}

Lookup checked(Credentials credentials, const FieldNames& names) {
  if (auto error = checkFields(credentials, names)) return Lookup::Failed(std::move(error));
  return Lookup::Found(std::move(credentials));
}

base::Pair<int> positiveNumber(const std::string& text, std::string_view origin) {
  int value = 0;
  // from_chars takes no leading spaces or '+', so " 5" and "+5" fail. "12abc" fails because the
  // parse stops short of the end, an out-of-range value fails through error, and "0" or "-3" fail
  // through value < 1.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) {
    return {0, base::Error(base::Format("invalid %s %q: want a whole number of at least 1", origin,
                                        text))};
  }
  return {value, {}};
}

// Owns one file descriptor and closes it on reset or destruction, with -1 meaning none; copying is
// deleted so a descriptor is never closed twice.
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

// How reading a helper's output ended.
enum class ReadEnd { kEndOfFile, kTooLong, kTimedOut, kFailed };

// Reads until end of file, but no further than the output limit or the
// deadline: a helper that never ends, or never stops writing, must not
// hold the run.
ReadEnd readOutput(int fd, Clock::time_point deadline, std::string& output) {
  char chunk[4096];
  ReadEnd end = ReadEnd::kEndOfFile;
  while (true) {
    // Rounding up means a remainder of 0.4 ms waits 1 ms instead of polling with a zero timeout;
    // only a deadline already passed ends the loop here.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      end = ReadEnd::kTimedOut;
      break;
    }
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    // An interrupted poll retries with the remaining time computed afresh.
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      end = ReadEnd::kFailed;
      break;
    }
    if (polled == 0) continue;  // the deadline is checked above
    // Reached when data is ready or the writer has closed; in the second case read returns 0 and
    // the loop ends as kEndOfFile.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) end = ReadEnd::kFailed;
    if (n <= 0) break;
    // Checked before appending, so exactly kMaxProcessOutput bytes are allowed and one more ends
    // the read with kTooLong.
    if (output.size() + static_cast<std::size_t>(n) > kMaxProcessOutput) {
      end = ReadEnd::kTooLong;
      break;
    }
    output.append(chunk, static_cast<std::size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);  // it held credentials
  return end;
}

// Waits for the helper until the deadline; past it, the helper's process
// group is killed and then waited for. True when it was killed here.
bool reap(pid_t pid, Clock::time_point deadline, int& status) {
  // Polls every 10 ms without blocking. Any waitpid error other than EINTR also returns without
  // killing, since there is then nothing left to wait for.
  while (Clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return false;
    ::usleep(10 * 1000);
  }
  ::kill(-pid, SIGKILL);
  // A blocking wait, retried on EINTR, so the killed helper is reaped before returning.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// A helper in a process group of its own may use the terminal only as its
// foreground group; a prompt read from the background would stop it. So
// the terminal is lent to the helper's group for its life, and taken back.
class TerminalLoan {
 public:
  explicit TerminalLoan(pid_t group) {
    // Lends nothing unless standard input is a terminal and this process's group holds it;
    // otherwise the helper runs without the terminal.
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    if (::tcsetpgrp(STDIN_FILENO, group) != 0) return;
    lent_ = true;
    ::kill(-group, SIGCONT);  // in case it read before the loan, and stopped
  }
  TerminalLoan(const TerminalLoan&) = delete;
  TerminalLoan& operator=(const TerminalLoan&) = delete;
  ~TerminalLoan() {
    if (!lent_) return;
    // From the background, taking the terminal back raises SIGTTOU, which
    // would stop this process unless blocked.
    sigset_t ttou;
    sigset_t saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    // SIGTTOU is blocked only around tcsetpgrp, and the caller's earlier mask is restored
    // afterwards.
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }

 private:
  bool lent_ = false;
};

base::Error timedOut() {
  return base::Error(base::Format("did not finish within %d seconds; its process group was killed",
                                  kProcessTimeLimit.count()));
}

// Starts `/bin/sh -c command` with the pipe's write end as its standard output and returns its
// pid. posix_spawn returns an error number rather than setting errno, so spawned is what gets
// described.
base::Pair<pid_t> spawnShell(const std::string& command, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends carry O_CLOEXEC and are closed at exec; only this duplicate on STDOUT survives
  // into the helper.
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  // A process group of its own, so that whatever the helper starts can be
  // ended with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the new group's id equal to the helper's pid, which reap and TerminalLoan rely
  // on when they address -pid and the group.
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                  const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return {0, base::Error(base::Format("cannot start /bin/sh: %s", errnoText(spawned)))};
  }
  return {pid, {}};
}

// Runs the command through the shell with its standard output read back;
// standard input and standard error stay ours, so that a prompt or a
// diagnostic of the helper reaches the user. A helper still running at the
// time limit, or writing past the output limit, is ended with its whole
// process group.
base::Pair<std::string> runCommand(const std::string& command) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {{}, base::Error(base::Format("cannot make a pipe: %s", errnoText(errno)))};
  }
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  const auto [pid, error] = spawnShell(command, writer.get());
  if (error) return {{}, error};
  // Closing our copy of the write end is needed: while this process still holds it, read would
  // never see end of file.
  writer.reset();
  // Made after the spawn and released only when this function returns, so the helper keeps the
  // terminal until it has been reaped.
  const TerminalLoan loan(pid);
  const Clock::time_point deadline = Clock::now() + kProcessTimeLimit;
  std::string output;
  const ReadEnd end = readOutput(reader.get(), deadline, output);
  reader.reset();
  int status = 0;
  // After end of file the helper gets whatever time remains to exit. One that closed its output
  // but keeps running is killed and reported as timed out.
  if (end == ReadEnd::kEndOfFile) {
    if (reap(pid, deadline, status)) return {{}, timedOut()};
  } else {
    // Passing the current time as the deadline skips the wait loop, so the group is killed at
    // once.
    reap(pid, Clock::now(), status);  // kills the group at once
  }
  switch (end) {
    case ReadEnd::kTooLong:
      return {{}, base::Error(base::Format("wrote more than %d bytes; its process group was "
                                           "killed", kMaxProcessOutput))};
    case ReadEnd::kTimedOut:
      return {{}, timedOut()};
    case ReadEnd::kFailed:
      return {{}, base::Error("cannot read its output; its process group was killed")};
    case ReadEnd::kEndOfFile:
      break;
  }
  // A signal from elsewhere; a kill by reap has already returned above.
  if (WIFSIGNALED(status)) {
    return {{}, base::Error(base::Format("killed by signal %d", WTERMSIG(status)))};
  }
  if (WEXITSTATUS(status) != 0) {
    return {{}, base::Error(base::Format("exited with status %d", WEXITSTATUS(status)))};
  }
  return {std::move(output), {}};
}

class Chain {
 public:
  explicit Chain(const CredentialsContext& context) : context_(context) {}

  base::Pair<Credentials> Resolve() {
    std::vector<std::string> absent;
    // The environment's web identity comes before the shared files, so that
    // a stray credentials file in a container does not win over the
    // identity the platform gives it; a profile chosen by name comes first.
    const bool chosen = shared().profile_chosen;
    // Environment keys always come first and the two network endpoints last; only the middle pair
    // swaps with `chosen`.
    const std::function<Lookup()> sources[] = {
        [this] { return environment(); },
        [this, chosen] { return chosen ? sharedProfile() : environmentWebIdentity(); },
        [this, chosen] { return chosen ? environmentWebIdentity() : sharedProfile(); },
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
    // Example: with two reasons the text reads "no AWS credentials found: A; B".
    for (std::size_t i = 0; i < absent.size(); ++i) text += (i == 0 ? " " : "; ") + absent[i];
    return {{}, base::Error(std::move(text))};
  }

 private:
  const Environment& env() const { return context_.environment; }
  const SharedConfig& shared() const { return context_.shared; }

  Lookup environment() {
    const auto key = env().Get("AWS_ACCESS_KEY_ID");
    const auto secret = env().Get("AWS_SECRET_ACCESS_KEY");
    // Neither variable set means the source has nothing; only one set is a failure that ends the
    // search rather than falling through to later sources.
    if (!key && !secret) return Lookup::Absent("none in the environment (AWS_ACCESS_KEY_ID)");
    if (!key || !secret) {
      return Lookup::Failed(base::Error(
          key ? "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"
              : "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"));
    }
    // The session token is optional and becomes "" when unset; the fourth field labels the source
    // as "the environment".
    return checked({*key, *secret, env().Get("AWS_SESSION_TOKEN").value_or(""), "the environment"},
                   {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"});
  }

  std::string filesText() const {
    return base::Format("%s or %s", shared().credentials_path, shared().config_path);
  }

  Lookup sharedProfile() {
    // A missing profile that was not chosen by name only makes this source absent. A chosen one
    // goes on to profile(), which fails because it is missing.
    if (shared().Find(shared().profile) == nullptr && !shared().profile_chosen) {
      return Lookup::Absent(
          base::Format("no profile %q in %s", shared().profile, filesText()));
    }
    std::vector<std::string> path;
    Lookup lookup = profile(shared().profile, path);
    // profile() gives an empty reason when a profile has no credentials, so the message naming the
    // profile is filled in here.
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
    // Example: if A names B as source_profile and B names A, the message lists "A" -> "B" and then
    // the repeated "A".
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      std::string loop;
      for (const std::string& step : path) loop += base::Format("%q -> ", step);
      return Lookup::Failed(base::Error(
          base::Format("profiles name each other as source_profile: %s%q", loop, name)));
    }
    const std::string origin = base::Format("profile %q", name);
    const std::string role_arn = property(*properties, "role_arn");
    // role_arn wins over static keys and credential_process in the same profile. The name is
    // pushed only while its role is resolved and popped after, so path holds the current chain
    // alone.
    if (!role_arn.empty()) {
      path.push_back(name);
      Lookup lookup = profileRole(name, *properties, role_arn, path);
      path.pop_back();
      return lookup;
    }
    // Static keys come before credential_process, and a half-filled pair fails instead of falling
    // through.
    if (Lookup keys = staticKeys(*properties, origin); keys.found || keys.error) return keys;
    if (const std::string command = property(*properties, "credential_process"); !command.empty()) {
      return credentialProcess(command, origin);
    }
    return Lookup::Absent({});
  }

  // As the SDKs do, a source profile with static keys ends the chain: its
  // keys assume the role, even when it names a role of its own.
  Lookup sourceProfile(const std::string& name, std::vector<std::string>& path) {
    if (const Properties* properties = shared().Find(name)) {
      Lookup keys = staticKeys(*properties, base::Format("profile %q", name));
      if (keys.found || keys.error) return keys;
    }
    // A source profile that is missing is reported by profile() as a failure.
    return profile(name, path);
  }

  Lookup staticKeys(const Properties& properties, const std::string& origin) {
    const std::string key = property(properties, "aws_access_key_id");
    const std::string secret = property(properties, "aws_secret_access_key");
    // Both keys empty means none; one empty is a failure that names which key is there and which
    // is missing.
    if (key.empty() && secret.empty()) return Lookup::Absent({});
    if (key.empty() || secret.empty()) {
      return Lookup::Failed(base::Error(base::Format(
          "%s has %s but not %s", origin, key.empty() ? "aws_secret_access_key" : "aws_access_key_id",
          key.empty() ? "aws_access_key_id" : "aws_secret_access_key")));
    }
    return checked({key, secret, property(properties, "aws_session_token"), origin},
                   {"aws_access_key_id of " + origin, "aws_secret_access_key of " + origin,
                    "aws_session_token of " + origin});
  }

  Lookup profileRole(const std::string& name, const Properties& properties,
                     const std::string& role_arn, std::vector<std::string>& path) {
    const std::string origin = base::Format("profile %q", name);
    std::string session = property(properties, "role_session_name");
    if (session.empty()) session = defaultSessionName();
    // A token file sends the profile to web identity, and source_profile and credential_source are
    // not consulted.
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
    // The profile's own keys are read directly rather than through sourceProfile. Going through
    // profile() would find its name already on path and report a loop.
    if (!source_profile.empty() && source_profile == name) {
      source = staticKeys(properties, origin);  // a profile may hold the keys for its own role
    } else if (!source_profile.empty()) {
      source = sourceProfile(source_profile, path);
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
    // Once a role is configured, a source with no credentials ends the search as a failure; the
    // source's own reason is appended when it has one.
    if (source.error) return source;
    if (!source.found) {
      return Lookup::Failed(base::Error(base::Format(
          "%s: the source of its role's credentials has none%s", origin,
          source.absent.empty() ? "" : " (" + source.absent + ")")));
    }
    // Query-protocol form body with each value form-encoded; duration_seconds is passed on as
    // written, without being checked here.
    std::string body = base::Format("Action=AssumeRole&Version=%s&RoleArn=%s&RoleSessionName=%s",
                                    kStsVersion, formEncode(role_arn), formEncode(session));
    if (const std::string external_id = property(properties, "external_id"); !external_id.empty()) {
      body += "&ExternalId=" + formEncode(external_id);
    }
    if (const std::string duration = property(properties, "duration_seconds"); !duration.empty()) {
      body += "&DurationSeconds=" + formEncode(duration);
    }
    // source lives until this call returns, so the pointer to its credentials stays valid for the
    // signing.
    return assumeRole("sts AssumeRole", std::move(body), &*source.found,
                      base::Format("role %s of %s", role_arn, origin));
  }

  Lookup environmentWebIdentity() {
    const auto token_file = env().Get("AWS_WEB_IDENTITY_TOKEN_FILE");
    const auto role_arn = env().Get("AWS_ROLE_ARN");
    // Both variables are needed; if either is missing the source is absent.
    if (!token_file || !role_arn) {
      return Lookup::Absent("no web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN)");
    }
    return webIdentity(*token_file, *role_arn,
                       env().Get("AWS_ROLE_SESSION_NAME").value_or(defaultSessionName()),
                       "web identity");
  }

  Lookup webIdentity(const std::string& token_file, const std::string& role_arn,
                     const std::string& session, const std::string& origin) {
    // Falls back to the path as written when ExpandHome gives nothing.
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
      // Only the token is redacted here; the role ARN and session name may still appear in the
      // message.
      lookup.error = base::Error(Redact(lookup.error.message(), std::span(&token_text, 1)));
    }
    return lookup;
  }

  // An STS call that answers with credentials; signed with `signer` when
  // given (AssumeRole), unsigned otherwise (AssumeRoleWithWebIdentity).
  Lookup assumeRole(std::string_view call, std::string body, const Credentials* signer,
                    const std::string& origin) {
    // The STS endpoint comes from the environment, the shared config and the region; failing to
    // resolve it ends the search.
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
    // Uses the context's retry policy, unlike the container and metadata calls, which set their
    // own.
    const SendResult sent = SendWithRetries(context_.http, request, context_.retry, context_.hooks);
    if (sent.outcome.error || sent.outcome.response.status != 200) {
      // secrets stays empty for the unsigned web identity call; for AssumeRole it holds the
      // signer's secret and token.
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
    // The relative URI wins over the full one, which is looked at only when the relative one is
    // unset.
    if (auto relative = env().Get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
      auto [checked, error] = relativeContainerUrl(*relative);
      if (error) return Lookup::Failed(std::move(error));
      url = std::move(checked);
    } else if (auto full = env().Get("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
      url = *full;
      const UrlParts parts = partsOf(url);
      if (parts.scheme != "https" &&
          !(parts.scheme == "http" && containerHttpHostAllowed(parts.host))) {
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
    // Fixed timeouts that do not come from the context.
    request.connect_timeout = milliseconds(2000);
    request.total_timeout = milliseconds(5000);
    std::string token;
    std::string token_setting = "AWS_CONTAINER_AUTHORIZATION_TOKEN";
    // The token file wins over the token variable and is read again on every lookup.
    if (auto token_file = env().Get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
      const std::string path = env().ExpandHome(*token_file).value_or(*token_file);
      auto [text, error] = ReadWholeFile(path);
      if (error) {
        return Lookup::Failed(base::Error(base::Format("container credentials: %v", error)));
      }
      token = trim(text);
      // The setting's name, never the token, is what a control-character error reports.
      token_setting =
          base::Format("the token in %s (AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE)", path);
    } else {
      token = env().Get("AWS_CONTAINER_AUTHORIZATION_TOKEN").value_or("");
    }
    if (holdsControl(token)) {
      return Lookup::Failed(
          base::Error(base::Format("container credentials: %v", controlError(token_setting))));
    }
    // An empty token sends no Authorization header at all.
    if (!token.empty()) request.headers.push_back("Authorization: " + token);
    // At most 3 attempts, whatever the context's retry policy says.
    const RetryPolicy policy{.max_attempts = 3, .base_delay = milliseconds(100),
                             .max_backoff = milliseconds(1000)};
    const SendResult sent = SendWithRetries(context_.http, request, policy, context_.hooks);
    if (sent.outcome.error || sent.outcome.response.status != 200) {
      // The token is passed so the failure text can keep it out.
      const std::vector<std::string> secrets{token};
      return Lookup::Failed(
          CallError("container credentials", url, sent.outcome, sent.attempts, secrets));
    }
    return Lookup::From(ParseCredentialsJson(sent.outcome.response.body, JsonShape::kMetadata,
                                             base::Format("the container endpoint %s", url)));
  }

  // The relative URI is a path on the ECS endpoint; anything else ("@host/")
  // could send the token elsewhere.
  static base::Pair<std::string> relativeContainerUrl(const std::string& relative) {
    auto fail = [&](std::string_view why) {
      return base::Pair<std::string>{
          {}, base::Error(base::Format("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI %q: %s", relative,
                                       why))};
    };
    // Two checks, both required: the value must start with "/", and libcurl must read the joined
    // URL's host as the container address exactly.
    if (!relative.starts_with("/")) return fail("it must begin with \"/\"");
    std::string url = kContainerHost + relative;
    if (partsOf(url).host != kContainerAddress) {
      return fail(base::Format("it must be a path on %s", kContainerHost));
    }
    return {std::move(url), {}};
  }

  Lookup instanceMetadata() {
    // When the variable reads as true this source is skipped as absent rather than failed.
    if (env().IsTrue("AWS_EC2_METADATA_DISABLED")) {
      return Lookup::Absent("instance metadata service disabled by AWS_EC2_METADATA_DISABLED");
    }
    // The environment's endpoint wins over the config file's, and the same holds for the mode.
    // Only "IPv6" or "ipv6" picks the IPv6 host; any other mode value falls back to the IPv4
    // default.
    std::string base = env().Get("AWS_EC2_METADATA_SERVICE_ENDPOINT")
                           .value_or(shared().Get("ec2_metadata_service_endpoint").value_or(""));
    if (base.empty()) {
      const std::string mode =
          env().Get("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")
              .value_or(shared().Get("ec2_metadata_service_endpoint_mode").value_or(""));
      base = mode == "IPv6" || mode == "ipv6" ? kInstanceHostIpv6 : kInstanceHost;
    }
    while (base.ends_with("/")) base.pop_back();

    // One attempt and 1000 ms by default. For example, AWS_METADATA_SERVICE_TIMEOUT=3 gives 3000
    // ms, used both to connect and in all.
    RetryPolicy policy{.max_attempts = 1, .base_delay = milliseconds(100),
                       .max_backoff = milliseconds(1000)};
    milliseconds timeout(1000);
    if (auto text = env().Get("AWS_METADATA_SERVICE_TIMEOUT")) {
      auto [seconds, error] = positiveNumber(*text, "AWS_METADATA_SERVICE_TIMEOUT");
      if (error) return Lookup::Failed(std::move(error));
      // The long long product cannot overflow even for the largest int.
      timeout = milliseconds(1000LL * seconds);
    }
    if (auto text = env().Get("AWS_METADATA_SERVICE_NUM_ATTEMPTS")) {
      auto [attempts, error] = positiveNumber(*text, "AWS_METADATA_SERVICE_NUM_ATTEMPTS");
      if (error) return Lookup::Failed(std::move(error));
      policy.max_attempts = attempts;
    }
    // Captures base, timeout and policy by reference, so the values settled above apply to each of
    // the three calls.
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
    // A failed token request makes this source absent, not failed, so the chain still ends with
    // the "no credentials" error listing this reason.
    if (token.outcome.error || token.outcome.response.status != 200) {
      const std::vector<std::string> none;
      return Lookup::Absent(base::Format(
          "no instance metadata service (%v)",
          CallError("token request", base + "/latest/api/token", token.outcome, token.attempts,
                    none)));
    }
    // The token is the raw response body and goes straight into a header, which is why control
    // characters are rejected first.
    const std::string& session = token.outcome.response.body;
    if (holdsControl(session)) {
      return Lookup::Failed(controlError("the session token of the instance metadata service"));
    }
    // From here on the session token is redacted from every failure message.
    const std::vector<std::string> secrets{session};
    const std::string header = "X-aws-ec2-metadata-token: " + session;
    const SendResult roles = send("GET", kInstanceCredentialsPath, header);
    // A 404 on the role listing means the instance has no role, so the source is absent rather
    // than failed.
    if (!roles.outcome.error && roles.outcome.response.status == 404) {
      return Lookup::Absent("the instance metadata service has no IAM role for this instance");
    }
    if (roles.outcome.error || roles.outcome.response.status != 200) {
      return Lookup::Failed(CallError("instance metadata", base + kInstanceCredentialsPath,
                                      roles.outcome, roles.attempts, secrets));
    }
    // Only the first line of the listing is used: "role-a\nrole-b" gives "role-a".
    const std::string role(trim(roles.outcome.response.body.substr(
        0, roles.outcome.response.body.find('\n'))));
    if (role.empty()) {
      return Lookup::Absent("the instance metadata service has no IAM role for this instance");
    }
    // The role's name comes from the network: messages get it on one line.
    const std::string role_text = OneLine(role);
    // The raw name builds the URL; role_text appears only in messages.
    const SendResult credentials = send("GET", kInstanceCredentialsPath + role, header);
    if (credentials.outcome.error || credentials.outcome.response.status != 200) {
      return Lookup::Failed(CallError("instance metadata",
                                      base + kInstanceCredentialsPath + role_text,
                                      credentials.outcome, credentials.attempts, secrets));
    }
    return Lookup::From(ParseCredentialsJson(
        credentials.outcome.response.body, JsonShape::kMetadata,
        base::Format("the instance metadata service (role %s)", role_text)));
  }

  // A reference: a Chain must not outlive its context, which ResolveCredentials ensures by using a
  // temporary.
  const CredentialsContext& context_;
};

std::string jsonString(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  // A missing field and a non-string field both give "".
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Signing Credentials::For(std::string_view region, std::string_view service) const {
  // Copies region, service and all three key fields into a fresh Signing.
  return Signing{std::string(region), std::string(service), access_key_id, secret_access_key,
                 session_token};
}

base::Pair<Credentials> ResolveCredentials(const CredentialsContext& context) {
  return Chain(context).Resolve();
}

base::Pair<Credentials> ParseCredentialsJson(std::string_view json, JsonShape shape,
                                               std::string_view origin) {
  auto fail = [&](std::string_view what) {
    return base::Pair<Credentials>{{}, base::Error(base::Format("%s: %s", origin, what))};
  };
  const auto [document, error] = ParseJsonAnswer(json);
  if (error) return fail(base::Format("the answer is %v", error));
  if (!document.is_object()) return fail("the answer is not a JSON object");
  // Process answers need "Version" to be the integer 1. Metadata answers fail only when "Code" is
  // a string other than "Success", so a missing Code passes.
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
  // Unlike STS answers, a session token is optional here; only the key id and secret are required.
  if (credentials.access_key_id.empty()) return fail("the answer has no AccessKeyId");
  if (credentials.secret_access_key.empty()) return fail("the answer has no SecretAccessKey");
  const FieldNames names{"AccessKeyId", "SecretAccessKey",
                         shape == JsonShape::kProcess ? "SessionToken" : "Token"};
  if (auto unfit = checkFields(credentials, names)) return fail(unfit.message());
  return {std::move(credentials), {}};
}

base::Pair<Credentials> ParseStsCredentials(std::string_view xml, std::string_view origin) {
  // A missing Credentials element leaves all three fields empty, which gives the same "holds no
  // credentials" failure.
  const auto block = XmlElementText(xml, "Credentials");
  Credentials credentials;
  if (block) {
    credentials.access_key_id = XmlElementText(*block, "AccessKeyId").value_or("");
    credentials.secret_access_key = XmlElementText(*block, "SecretAccessKey").value_or("");
    credentials.session_token = XmlElementText(*block, "SessionToken").value_or("");
  }
  credentials.source = std::string(origin);
  // All three fields are required, since credentials from STS are always temporary.
  if (credentials.access_key_id.empty() || credentials.secret_access_key.empty() ||
      credentials.session_token.empty()) {
    return {{}, base::Error(base::Format("%s: the answer holds no credentials", origin))};
  }
  if (auto unfit = checkFields(credentials, {"AccessKeyId", "SecretAccessKey", "SessionToken"})) {
    return {{}, base::Error(base::Format("%s: %v", origin, unfit))};
  }
  return {std::move(credentials), {}};
}

}  // namespace ssm
