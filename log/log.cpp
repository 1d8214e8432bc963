#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/quote.h"

namespace logging {
namespace {

// Read without a lock by every print operation; a line that races with
// SetLevel is filtered by either the old or the new level.
std::atomic<int> currentLevel{INFO};
std::mutex levelMutex;

// "[%s] %s", or "[%s] pid[%d] %s" while the current level is INFO or more.
// The pid is asked anew each time so that a forked child logs its own.
std::string addExtra(LogLevel level, std::string_view text) {
  if (GetLevel() < INFO) return base::Format("[%s] %s", level, text);
  return base::Format("[%s] pid[%d] %s", level, static_cast<int>(getpid()), text);
}

// "YYYY/MM/DD HH:MM:SS " in the host's local time zone.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::string SourcePosition(const std::source_location& where) {
  std::string_view file = where.file_name();
  unsigned line = where.line();
  if (file.empty()) {
    file = "???";
    line = 0;
  }
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return base::Format("%s:%d: ", file, line);
}

}  // namespace

std::string String(LogLevel level) {
  static constexpr const char* kNames[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                           "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  if (level < DISABLED || level > SOURCE) return base::Format("LogLevel(%d)", int{level});
  return kNames[level];
}

void SetLevel(int level) {
  if (level < DISABLED) level = DISABLED;
  if (level > SOURCE) level = SOURCE;
  std::lock_guard lock(levelMutex);
  SharedLogger().SetSourcePositions(level == SOURCE);
  currentLevel.store(level == SOURCE ? DEBUG : level, std::memory_order_relaxed);
}

LogLevel GetLevel() { return static_cast<LogLevel>(currentLevel.load(std::memory_order_relaxed)); }

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

void Logger::SetDescriptor(int descriptor) {
  std::lock_guard lock(mutex_);
  descriptor_ = descriptor;
}

void Logger::SetSourcePositions(bool on) {
  std::lock_guard lock(mutex_);
  source_positions_ = on;
}

void Logger::Output(std::string_view tagged, const std::source_location& where) {
  // The clock is read before the lock: stamps of lines written at nearly
  // the same moment need not follow the order in which they leave.
  const std::string stamp = LocalStamp();
  std::lock_guard lock(mutex_);
  std::string line = prefix_ + stamp;
  if (source_positions_) line += SourcePosition(where);
  if (tagged.ends_with('\n')) tagged.remove_suffix(1);
  // Values in a line may come from anywhere (a configuration file, the
  // parameter store, a peer): none of them may break the line in two and
  // forge one that looks like ours. Nor may a URL's user name and password
  // (a proxy's, an endpoint's) reach the log, whoever quotes the URL.
  line += base::OneLine(base::WithoutUserinfo(tagged));
  line += '\n';
  // One write call per line keeps lines whole; a failed write has nowhere
  // to be reported.
  while (write(descriptor_, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

Logger& SharedLogger() {
  // Never destroyed: threads may still log while the process exits.
  static auto* const kShared = new Logger(STDERR_FILENO);
  return *kShared;
}

namespace internal {

bool Enabled(LogLevel level) { return GetLevel() >= level; }

void Write(LogLevel level, std::string_view text, const std::source_location& where) {
  SharedLogger().Output(addExtra(level, text), where);
}

void Die(std::string_view text, const std::source_location& where) {
  if (Enabled(FATAL)) Write(FATAL, text, where);
  // _exit, not exit: nothing the caller arranged (atexit handlers, static
  // destructors, stdio flushes) may run once a fatal condition is logged.
  _exit(1);
}

}  // namespace internal

// Created before main, so that the first line's logger is never raced for.
[[maybe_unused]] static Logger& kSharedLoggerAtStartup = SharedLogger();

}  // namespace logging
