#include "aws/credentials/run_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace aws::sources {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How reading a helper's output ended.
enum class ReadEnd { kEndOfFile, kTooLong, kTimedOut, kFailed };

// Reads until end of file, but no further than the output limit or the
// deadline: a helper that never ends, or never stops writing, must not
// hold the run.
ReadEnd readOutput(int fd, Clock::time_point deadline, std::string& output) {
  char chunk[4096];
  ReadEnd end = ReadEnd::kEndOfFile;
  while (true) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      end = ReadEnd::kTimedOut;
      break;
    }
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      end = ReadEnd::kFailed;
      break;
    }
    if (polled == 0) continue;  // the deadline is checked above
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) end = ReadEnd::kFailed;
    if (n <= 0) break;
    if (output.size() + static_cast<std::size_t>(n) > kMaxHelperOutput) {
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
  while (Clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return false;
    ::usleep(10 * 1000);
  }
  ::kill(-pid, SIGKILL);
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
    pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }

 private:
  bool lent_ = false;
};

std::unexpected<base::Error> timedOut() {
  return base::Failure(
      base::Format("did not finish within %d seconds; its process group was killed",
                   kHelperTimeLimit.count()));
}

// The helper's process group while one runs, 0 otherwise: what the
// handlers below kill.
std::atomic<pid_t> helper_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Kills the helper's group, then lets the signal take its default action:
// SA_RESETHAND has restored it, and the signal raised here is delivered as
// soon as the handler returns.
extern "C" void endWithHelper(int signal) {
  const int saved_errno = errno;
  if (const pid_t group = helper_group.load(); group > 0) ::kill(-group, SIGKILL);
  ::raise(signal);
  errno = saved_errno;
}

// The signals whose default action ends the process: the standard ones
// below and every real-time signal glibc leaves to programs.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

// While a helper runs, a signal that ends this process ends the helper's
// whole group first; the helper's shell also has a parent-death signal for
// the one that cannot be caught. Only signals left at their default action
// are taken over (one ignored, as under nohup, stays ignored), and only
// for the helper's life.
class HelperSignals {
 public:
  HelperSignals() {
    struct sigaction action {};
    action.sa_handler = endWithHelper;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigfillset(&action.sa_mask);
    for (const int signal : endingSignals()) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      if (::sigaction(signal, &action, nullptr) == 0) taken_.push_back(signal);
    }
  }
  HelperSignals(const HelperSignals&) = delete;
  HelperSignals& operator=(const HelperSignals&) = delete;
  ~HelperSignals() {
    helper_group.store(0);
    for (const int signal : taken_) ::signal(signal, SIG_DFL);
  }

 private:
  std::vector<int> taken_;
};

// Between fork and exec, only async-signal-safe calls: the process may
// have other threads.
[[noreturn]] void execShell(const char* const* argv, int output, pid_t parent,
                            const sigset_t& mask) {
  // The parent-death signal comes from the thread that forked, which is
  // the one that waits for the helper.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  // A process group of its own, so that whatever the helper starts can be
  // ended with it.
  if (::setpgid(0, 0) != 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(127);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve("/bin/sh", const_cast<char* const*>(argv), environ);
  ::_exit(127);
}

// Starts the shell with the ending signals blocked, so that none comes
// between the fork and the moment the handlers know the group.
base::Result<pid_t> spawnShell(const std::string& command, int output) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  const pid_t parent = ::getpid();
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) execShell(argv, output, parent, saved);
  const int fork_errno = errno;
  if (pid > 0) {
    ::setpgid(pid, pid);  // either side may come first
    helper_group.store(pid);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    return base::Failure(
        base::Format("cannot start /bin/sh: %s", base::SystemErrorText(fork_errno)));
  }
  return pid;
}

}  // namespace

base::Result<std::string> RunHelper(const std::string& command) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return base::Failure(base::Format("cannot make a pipe: %s", base::SystemErrorText(errno)));
  }
  base::UniqueFd reader(ends[0]);
  base::UniqueFd writer(ends[1]);
  const HelperSignals signals;
  const auto pid = spawnShell(command, writer.get());
  if (!pid) return base::Failure(pid.error());
  writer.reset();
  const TerminalLoan loan(*pid);
  const Clock::time_point deadline = Clock::now() + kHelperTimeLimit;
  std::string output;
  const ReadEnd end = readOutput(reader.get(), deadline, output);
  reader.reset();
  int status = 0;
  if (end == ReadEnd::kEndOfFile) {
    if (reap(*pid, deadline, status)) return timedOut();
  } else {
    reap(*pid, Clock::now(), status);  // kills the group at once
  }
  switch (end) {
    case ReadEnd::kTooLong:
      return base::Failure(
          base::Format("wrote more than %d bytes; its process group was killed", kMaxHelperOutput));
    case ReadEnd::kTimedOut: return timedOut();
    case ReadEnd::kFailed:
      return base::Failure("cannot read its output; its process group was killed");
    case ReadEnd::kEndOfFile: break;
  }
  if (WIFSIGNALED(status)) {
    return base::Failure(base::Format("killed by signal %d", WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    return base::Failure(base::Format("exited with status %d", WEXITSTATUS(status)));
  }
  return output;
}

}  // namespace aws::sources
