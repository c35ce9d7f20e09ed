#include "caller_setup.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "calling_thread.h"
#include "child_report.h"
#include "process_making_calls.h"
#include "syscall_filter.h"

// POSIX leaves declaring it to the program.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace random_caller_state {

std::atomic<int> deliveries[NSIG];

// By the system call itself: waitpid is a cancellation point, and the
// handler may run on the starting thread inside the stand-in's calls, with a
// cancellation pending and enabled, which must not be the handler's to act on.
void ReapEveryChild(int /*signal*/) {
  const int saved = errno;
  while (syscall(SYS_wait4, -1, nullptr, WNOHANG, nullptr) > 0) {
  }
  errno = saved;
}

std::string HideDev() {
  if (unshare(CLONE_NEWNS) != 0) {
    return Errno("unshare(CLONE_NEWNS)");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Errno("mount / private");
  }
  return mount("none", "/dev", "tmpfs", 0, nullptr) == 0 ? "" : Errno("mount tmpfs on /dev");
}

std::string RefuseNewProcesses() {
  std::vector<Refusal> refusals;
  for (const long call : ProcessMakingCalls()) {
    refusals.push_back({call, EAGAIN});
  }
  return InstallRefusals(refusals, FilterScope::kCallingThread);
}

namespace {

// How a filter tells each call that this build's stand-in makes, with the
// answer left to the draw. The C library names them where the stand-in's
// means make them.
std::vector<std::pair<SandboxedCall, Refusal>> RefusableCalls() {
  return {
#ifdef SALAM_HAVE_CLONE_PIDFD
      {SandboxedCall::kCloneWithPidfd, {SYS_clone, 0, Refusal::When::kFirstHasFlag, CLONE_PIDFD}},
      {SandboxedCall::kWaitOnPidfd, {SYS_waitid, 0, Refusal::When::kFirstEquals, P_PIDFD}},
#endif
#ifdef SALAM_HAVE_CLOSE_RANGE
      {SandboxedCall::kCloseRange, {SYS_close_range, 0}},
#endif
  };
}

}  // namespace

std::array<bool, kSandboxedCalls> SandboxedCallsMade() {
  std::array<bool, kSandboxedCalls> made{};
  for (const auto& [call, refusal] : RefusableCalls()) {
    made.at(static_cast<std::size_t>(call)) = true;
  }
  return made;
}

std::string EnterSandbox(const Sandbox& sandbox) {
  std::vector<Refusal> refusals;
  for (auto [call, refusal] : RefusableCalls()) {
    refusal.error = sandbox.answers.at(static_cast<std::size_t>(call));
    if (refusal.error != 0) {
      refusals.push_back(refusal);
    }
  }
  return InstallRefusals(refusals, sandbox.scope);
}

std::string WriteAll(int fd, const std::string& text) {
  return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())
             ? ""
             : Errno("write to a cgroup");
}

std::string JoinPidsGroup(const std::filesystem::path& group, PidsLimit& limit) {
  limit.max = open((group / "pids.max").c_str(), O_RDWR | O_CLOEXEC);
  limit.current = open((group / "pids.current").c_str(), O_RDONLY | O_CLOEXEC);
  const int procs = open((group / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  if (limit.max < 0 || limit.current < 0 || procs < 0) {
    return Errno("open the pids cgroup");
  }
  std::string refused = WriteAll(limit.max, "max") + WriteAll(procs, std::to_string(getpid()));
  close(procs);
  return refused;
}

std::string ReachPidsLimit(const PidsLimit& limit) {
  char count[32] = {};
  if (pread(limit.current, count, sizeof(count) - 1, 0) <= 0) {
    return Errno("read pids.current");
  }
  return WriteAll(limit.max, std::to_string(std::strtol(count, nullptr, 10)));
}

namespace {

void CountDelivery(int signal) { deliveries[signal].fetch_add(1); }

// The signals a new program must find ignored: those the caller ignores, as
// far as a plain posix_spawn of the same child from this same process hands
// them on here, less SIGPIPE, SIGXFSZ and SIGCHLD, which start at their
// defaults. The caller's own list alone will not do under qemu's user mode:
// the emulator stands between the caller and every exec, and what a new
// program finds is not the caller's doing alone (there a posix_spawn's child
// finds some of the emulator's own real-time signals ignored). Spawned before SIGCHLD is
// drawn or any thread that would reap it runs.
std::string SpawnControl(const TrialPlan& plan, const Fixtures& fixtures, std::set<int>& ignored) {
  std::string program = fixtures.child.string();
  std::string report = plan.control.string();
  std::string mode = "inherited";
  char* argv[] = {program.data(), report.data(), mode.data(), nullptr};
  pid_t pid = 0;
  if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ)) {
    return "posix_spawn: " + std::string(std::strerror(error));
  }
  if (RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); }) != pid) {
    return Errno("waitpid");
  }
  const ChildReport control = ReadReport(plan.control);
  if (control.runs != 1) {
    return "the child spawned with posix_spawn did not report";
  }
  ignored.clear();
  for (const int signal : Numbers(control.ignored)) {
    struct sigaction action {};
    if (signal != SIGPIPE && signal != SIGXFSZ && signal != SIGCHLD &&
        sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored.insert(signal);
    }
  }
  return "";
}

std::string SetDisposition(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(signal, &action, nullptr) == 0 ? "" : Errno("sigaction");
}

// Every drawn signal but SIGCHLD: its disposition, the mask, what is pending.
std::string HandleSignals(const CallerState& state) {
  sigset_t blocked;
  sigemptyset(&blocked);
  std::string refused;
  for (const SignalHandling& handling : state.signals) {
    const int signal = handling.signal.number;
    if (handling.disposition != Disposition::kDefault) {
      refused += SetDisposition(
          signal, handling.disposition == Disposition::kIgnored ? SIG_IGN : CountDelivery, 0);
    }
    if (handling.blocked) {
      sigaddset(&blocked, signal);
    }
  }
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  for (const SignalHandling& handling : state.signals) {
    if (handling.pending && kill(getpid(), handling.signal.number) != 0) {
      refused += Errno("kill");
    }
  }
  return refused;
}

std::string HandleSigchld(const CallerState& state) {
  switch (state.sigchld) {
    case Sigchld::kIgnored:
      return SetDisposition(SIGCHLD, SIG_IGN, 0);
    case Sigchld::kNoChildWait:
      return SetDisposition(SIGCHLD, SIG_DFL, SA_NOCLDWAIT);
    case Sigchld::kHandlerReaps:
      return SetDisposition(SIGCHLD, ReapEveryChild, state.sigchld_restarts ? SA_RESTART : 0);
    default:
      return "";  // a waiting thread comes with the other threads
  }
}

// fd moved to the first free number from at on, kept open across exec.
std::string Inheritable(int fd, int at) {
  while (fcntl(at, F_GETFD) != -1) {
    ++at;
  }
  if (fd < 0 || dup2(fd, at) != at) {
    return Errno("dup2");
  }
  close(fd);
  return "";
}

// Lowers the soft descriptor limit, and with the table filled, leaves only
// `free_left` numbers above the standard streams. The fillers are
// inheritable, as a careless caller's would be.
std::string PressDescriptors(const CallerState& state) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (state.pressure == Pressure::kNone) {
    return "";
  }
  limit.rlim_cur = state.pressure == Pressure::kLimitBelowAll ? 3 : 64;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Errno("setrlimit");
  }
  if (state.pressure != Pressure::kNearlyFull) {
    return "";
  }
  const int root = open("/", O_RDONLY | O_DIRECTORY);
  std::vector<int> fillers{root};
  for (int fd = fcntl(root, F_DUPFD, STDERR_FILENO + 1); fd >= 0;
       fd = fcntl(root, F_DUPFD, STDERR_FILENO + 1)) {
    fillers.push_back(fd);
  }
  if (root <= STDERR_FILENO) {  // the standard streams stay closed
    close(root);
    fillers.erase(fillers.begin());
  }
  for (int at = 0; at < state.free_left && !fillers.empty(); ++at) {
    close(fillers.back());
    fillers.pop_back();
  }
  return "";
}

}  // namespace

std::string LiftPressure() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? "" : Errno("setrlimit");
}

std::string DescriptorLink(int fd) {
  std::error_code error;
  // The calling thread's table, which may be its own (unshare(CLONE_FILES)):
  // /proc/self is the main thread's.
  return std::filesystem::read_symlink("/proc/thread-self/fd/" + std::to_string(fd), error)
      .string();
}

// The standing traits of the state, made while this is the only thread (a
// mount namespace is each thread's own), in an order that leaves each trait
// as drawn: the control child is spawned with every other signal handled as
// drawn, but before SIGCHLD is or any thread that would reap it runs; the
// descriptors come last, as the other traits need some.
std::string MakeState(const TrialPlan& plan, const Fixtures& fixtures, std::set<int>& ignored,
                      PidsLimit& pids) {
  const CallerState& state = plan.state;
  std::string refused;
  if (state.no_dev) {
    refused += HideDev();
  }
  if (state.path_unset) {
    unsetenv("PATH");
  } else {
    setenv("PATH", PathValue(state, fixtures).c_str(), 1);
  }
  refused += HandleSignals(state);
  refused += SpawnControl(plan, fixtures, ignored);
  refused += HandleSigchld(state);
  if (state.process_limit == ProcessLimit::kPidsGroup) {
    refused += JoinPidsGroup(fixtures.pids_group, pids);
  }
  if (fixtures.busy_is_refused && open(fixtures.busy.c_str(), O_WRONLY | O_CLOEXEC) < 0) {
    refused += Errno("open for writing");
  }
  if (state.low_fds) {
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
      return refused + Errno("pipe");
    }
    refused += Inheritable(ends[0], state.low_at) + Inheritable(ends[1], state.low_at);
  }
  if (state.high_fd) {
    refused += Inheritable(open("/", O_RDONLY | O_DIRECTORY), state.high_at);
  }
  if (state.no_standard_streams) {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
      close(fd);
    }
  }
  return refused + PressDescriptors(state);
}

}  // namespace random_caller_state
