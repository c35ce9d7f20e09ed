// A seeded random run of caller states. Each trial is a fresh process in a
// drawn state (how it treats SIGCHLD and other signals, inheritable
// descriptors low and high, the descriptor limit and how full the table is,
// for the whole trial or lifted after a few starts, the standard streams,
// /dev, PATH, threads that reap, fork, start processes too or open
// descriptors without close-on-exec, a thread that can make no process,
// cancellations pending at the starts, and a sandbox's seccomp filter: what
// it answers each call of the stand-in's that sandboxes refuse, whether it
// comes before the first start or later, and whether it binds the whole
// process or the starting thread alone), and its starts draw every kind of
// command line that docs/fidelity.md names a code for. After each start: it
// was reported made if and only if the program ran, and otherwise failed
// with that code; where the machine gives process descriptors, a made start
// held its child by one, in both handles, unless a drawn filter refused one
// to the thread that made it; the wait returned only once the child had
// ended; the child got no descriptor above the standard streams, no blocked
// signal, and the dispositions that docs/stand-in.md names; the caller kept
// its descriptors and its mask. After each trial: no descriptor, child or
// signal was left, and no handler of the caller's ran.
//
// The draws come from the seed and the trial's number alone, so a failure
// names the one command that makes that trial again:
//   SALAM_SEED=N     another seed than the fixed one
//   SALAM_STARTS=N   about N starts in all, rather than the lane's default
//   SALAM_TRIAL=S:T  only trial T of seed S
//
// The trial's draws are in drawn_trial.h, the making of its state in
// caller_setup.h, its starts and checks in start_checks.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "caller_setup.h"
#include "calling_thread.h"
#include "drawn_trial.h"
#include "fresh_process.h"
#include "local_program.h"
#include "scratch_directory.h"
#include "start_checks.h"
#include "syscall_filter.h"

// POSIX leaves declaring it to the program.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace random_caller_state {
namespace {

// ---------------------------------------------------------------------------
// How much to run, and how to run one trial again

// Enough starts for the rarer traits of a state to meet each other, few enough
// for under a minute on a 2-core machine. A child built with the sanitizers
// takes many times longer to start, so those builds make fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kDefaultStarts = 300;
#else
constexpr std::uint64_t kDefaultStarts = 10000;
#endif
constexpr std::uint64_t kDefaultSeed = 20261214;

// The messages of this many failing trials are plenty to go on with.
constexpr int kMostFailingTrials = 10;

struct RunChoice {
  std::uint64_t seed = kDefaultSeed;
  std::uint64_t starts = kDefaultStarts;
  std::optional<std::uint64_t> only_trial;
  std::string error;  // a variable that could not be read
};

std::optional<std::uint64_t> NumberIn(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

RunChoice RunChoiceFromEnvironment() {
  RunChoice run;
  for (const auto& [name, value] :
       {std::pair{"SALAM_SEED", &run.seed}, std::pair{"SALAM_STARTS", &run.starts}}) {
    if (const char* text = std::getenv(name)) {
      if (const std::optional<std::uint64_t> number = NumberIn(text)) {
        *value = *number;
      } else {
        run.error += std::string(name) + " is no number; ";
      }
    }
  }
  if (const char* text = std::getenv("SALAM_TRIAL")) {
    const std::string trial = text;
    const std::size_t colon = trial.find(':');
    const std::optional<std::uint64_t> seed = NumberIn(trial.substr(0, colon));
    const std::optional<std::uint64_t> index =
        colon == std::string::npos ? std::nullopt : NumberIn(trial.substr(colon + 1));
    if (seed && index) {
      run.seed = *seed;
      run.only_trial = *index;
    } else {
      run.error += "SALAM_TRIAL must be SEED:TRIAL; ";
    }
  }
  return run;
}

// ---------------------------------------------------------------------------
// The files the command lines name, made once for the whole run

Fixtures MakeFixtures(const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  Fixtures made;
  made.child = fs::absolute(LocalProgram("test_child"));
  made.programs = scratch / "programs";
  made.busy = scratch / "busy";
  made.loop = scratch / "loop";
  made.missing = scratch / "missing";
  made.reports = scratch / "reports";
  fs::create_directories(made.programs / "sal-dir");
  fs::create_directories(made.reports);
  // Root may run any file with an execute bit, so denial needs none at all;
  // and were it run anyway, the child would say so in its report.
  fs::copy_file(made.child, made.programs / "sal-denied");
  fs::permissions(made.programs / "sal-denied", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  std::ofstream(made.programs / "sal-text") << "just text, no #! line\n";
  fs::permissions(made.programs / "sal-text", fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
  fs::copy_file(made.child, made.busy);
  fs::create_symlink(made.loop, made.loop);
  return made;
}

// ---------------------------------------------------------------------------
// The run

#ifdef SALAM_HAVE_CLONE_PIDFD
int ExitAtOnce(void* /*nothing*/) { return 0; }

// Whether the machine gives a process descriptor to a child made as the
// stand-in makes its own, asked of the machine itself: a stand-in that held
// every child by its pid must not have the check of it turned off. Qemu's
// user mode refuses the flag, a kernel before 5.2 ignores it, and a filter
// that the run is started under may refuse it. What the descriptor's link
// reads goes into `link`.
std::string GivenProcessDescriptor(std::string& link) {
  constexpr std::size_t kStack = std::size_t{64} << 10;
  void* const stack =
      mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    return Errno("mmap");
  }
  int pidfd = -1;
  const pid_t pid = clone(ExitAtOnce, static_cast<std::byte*>(stack) + kStack,
                          CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, nullptr, &pidfd);
  std::string refused = pid < 0 ? Errno("clone with CLONE_PIDFD") : "";
  if (pid > 0) {
    RetryOnInterrupt([pid] { return waitpid(pid, nullptr, 0); });
    if (pidfd < 0) {
      refused = "clone ignored CLONE_PIDFD";
    } else {
      link = DescriptorLink(pidfd);
      close(pidfd);
    }
  }
  munmap(stack, kStack);
  return refused;
}
#endif

// Reaps every child, as a caller's own handler may; no SA_RESTART.
void ReapEveryChild(int /*signal*/) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// Threads cancelled in a wait for a child of their own, beside a SIGCHLD
// handler that reaps every child, as trials draw them. No start of ours is
// in it, so where this fails the machine's emulator does: qemu-i386 7.2
// ends none of those threads by its cancellation and may crash the process
// (a failed rseq registration, a fault), where qemu-x86_64 and the kernel
// run it; and trials with that handler and threads that fork leave
// descriptors behind there now and then.
std::string ReaperBesideThreads() {
  // AddressSanitizer's runtime fails on the unwinding of a cancelled thread,
  // so trials there never cancel a wait, and neither does this.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kCancelled = false;
#else
  constexpr bool kCancelled = true;
#endif
  struct sigaction reaper {};
  reaper.sa_handler = ReapEveryChild;
  sigaction(SIGCHLD, &reaper, nullptr);
  for (int round = 0; round < 100; ++round) {
    pthread_t thread{};
    const auto body = [](void*) -> void* {
      pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
      if (kCancelled) {
        pthread_cancel(pthread_self());
      }
      const pid_t pid = fork();
      if (pid == 0) {
        _exit(0);
      }
      pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
      waitpid(pid, nullptr, 0);
      return nullptr;
    };
    if (pthread_create(&thread, nullptr, body, nullptr) != 0) {
      return std::string("pthread_create failed");
    }
    void* result = nullptr;
    pthread_join(thread, &result);
    if (result != (kCancelled ? PTHREAD_CANCELED : nullptr)) {
      return std::string("a thread cancelled in its wait was not ended by it");
    }
  }
  return std::string();
}

// What this machine allows, each tried once in a fresh process: a trial
// draws only what it can make. Each refusal is told in the test's output.
void Probe(Fixtures& fixtures) {
  const std::string reaper = InFreshProcess(ReaperBesideThreads);
  const std::string dev = InFreshProcess([] { return HideDev(); });
  const std::string processes = InFreshProcess([] {
    if (std::string refused = RefuseNewProcesses(); !refused.empty()) {
      return refused;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(0);
    }
    if (pid > 0) {
      waitpid(pid, nullptr, 0);
      return std::string("fork still made a process");
    }
    return errno == EAGAIN ? "" : Errno("fork");
  });
  const std::string busy = InFreshProcess([&fixtures] {
    if (open(fixtures.busy.c_str(), O_WRONLY | O_CLOEXEC) < 0) {
      return Errno("open for writing");
    }
    std::string program = fixtures.busy.string();
    char* argv[] = {program.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      execve(program.c_str(), argv, environ);
      _exit(errno == ETXTBSY ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? ""
               : std::string("a program open for writing ran, or failed otherwise than ETXTBSY");
  });
  const std::string pids = InFreshProcess([&fixtures] {
    PidsLimit limit;
    std::string refused = JoinPidsGroup(fixtures.pids_group, limit);
    refused += refused.empty() ? ReachPidsLimit(limit) : "";
    const pid_t pid = refused.empty() ? fork() : -1;
    if (pid == 0) {
      _exit(0);
    }
    if (pid > 0) {
      waitpid(pid, nullptr, 0);
      refused = "fork still made a process";
    } else if (refused.empty() && errno != EAGAIN) {
      refused = Errno("fork");
    }
    return refused + (limit.max >= 0 ? WriteAll(limit.max, "max") : "");
  });
  // A filter for the whole process binds a thread that already runs.
  const std::string sandbox = InFreshProcess([] {
    std::atomic<bool> entered{false};
    std::string answered;
    std::thread other([&] {
      while (!entered) {
        std::this_thread::yield();
      }
      answered = syscall(SYS_getppid) == -1 && errno == EPERM ? "" : "the filter refused nothing";
    });
    const std::string refused = InstallRefusals({{SYS_getppid, EPERM}}, FilterScope::kProcess);
    entered = true;
    other.join();
    return refused.empty() ? answered : refused;
  });
  std::string descriptors;
#ifdef SALAM_HAVE_CLONE_PIDFD
  descriptors = GivenProcessDescriptor(fixtures.process_descriptor);
#endif
  if (!pids.empty()) {
    fixtures.pids_group.clear();
  }
  if (sandbox.empty()) {
    fixtures.refusable = SandboxedCallsMade();
  }
  fixtures.dev_can_be_hidden = dev.empty();
  fixtures.processes_can_be_refused = processes.empty();
  fixtures.reaper_beside_threads = reaper.empty();
  fixtures.busy_is_refused = busy.empty();
  for (const auto& [trait, refused] :
       {std::pair{"an empty /dev", dev}, std::pair{"a thread that can make no process", processes},
        std::pair{"a program open for writing", busy}, std::pair{"a pids cgroup's limit", pids},
        std::pair{"a sandbox's filter", sandbox},
        std::pair{"a SIGCHLD handler that reaps every child", reaper},
        std::pair{"the check that children are held by process descriptors", descriptors}}) {
    if (!refused.empty()) {
      // Flushed before the next fork, which would copy what is still buffered.
      std::cout << "random caller states: left out " << trait << ": " << refused << std::endl;
    }
  }
}

// A pids cgroup for the whole run, under the controller's root (cgroup v1's
// own hierarchy, or v2's with the controller enabled for its children);
// empty where there is none to be had. Removed once the run ends, when no
// process is left in it; one left by a run that was killed is removed by the
// next, once the process it is named after is gone.
class PidsGroup {
 public:
  PidsGroup() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path root;
    if (fs::exists("/sys/fs/cgroup/pids/cgroup.procs", error)) {
      root = "/sys/fs/cgroup/pids";
    } else if (std::ifstream controllers("/sys/fs/cgroup/cgroup.controllers");
               std::string((std::istreambuf_iterator<char>(controllers)),
                           std::istreambuf_iterator<char>())
                   .find("pids") != std::string::npos) {
      std::ofstream("/sys/fs/cgroup/cgroup.subtree_control") << "+pids";
      root = "/sys/fs/cgroup";
    } else {
      return;
    }
    const std::string prefix = "salam-random-caller-state-";
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
      const std::string name = entry.path().filename().string();
      const std::optional<std::uint64_t> owner =
          name.rfind(prefix, 0) == 0 ? NumberIn(name.substr(prefix.size())) : std::nullopt;
      if (owner && kill(static_cast<pid_t>(*owner), 0) != 0 && errno == ESRCH) {
        rmdir(entry.path().c_str());
      }
    }
    path_ = root / (prefix + std::to_string(getpid()));
    if (!fs::create_directory(path_, error) || error) {
      path_.clear();
    }
  }
  ~PidsGroup() {
    for (int attempt = 0; !path_.empty() && rmdir(path_.c_str()) != 0 && attempt < 100; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  PidsGroup(const PidsGroup&) = delete;
  PidsGroup& operator=(const PidsGroup&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The command that runs the given trial alone, from where this one runs.
std::string RerunCommand(const TrialPlan& plan) {
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  std::error_code error;
  return "cd " + std::filesystem::current_path().string() +
         " && SALAM_TRIAL=" + std::to_string(plan.seed) + ":" + std::to_string(plan.index) + " " +
         std::filesystem::read_symlink("/proc/self/exe", error).string() +
         " --gtest_filter=" + test.test_suite_name() + "." + test.name();
}

TEST(RandomCallerStateTest, EveryStartKeepsThePromiseInDrawnCallerStates) {
  const RunChoice run = RunChoiceFromEnvironment();
  ASSERT_TRUE(run.error.empty()) << run.error;
  const ScratchDirectory scratch("random-caller-state");
  const PidsGroup pids_group;
  Fixtures fixtures = MakeFixtures(scratch.path());
  fixtures.pids_group = pids_group.path();
  Probe(fixtures);

  std::uint64_t starts = 0;
  std::uint64_t trials = 0;
  int failing = 0;
  for (std::uint64_t index = run.only_trial.value_or(0);; ++index) {
    const TrialPlan plan = DrawTrial(run.seed, index, fixtures);
    std::string verdict = InFreshProcess([&] { return RunTrial(plan, fixtures); });
    starts += plan.starts.size() + plan.others.size();
    ++trials;
    if (verdict.find("died of signal " + std::to_string(SIGALRM)) != std::string::npos) {
      verdict += " (the trial's alarm: it ran for " + std::to_string(kTrialSeconds) + " s)";
    }
    if (!verdict.empty()) {
      ADD_FAILURE() << "seed " << plan.seed << ", trial " << plan.index << ": "
                    << Describe(plan.state) << "\n"
                    << verdict << "\nrun this trial alone: " << RerunCommand(plan);
      if (++failing == kMostFailingTrials) {
        std::cout << "random caller states: stopped at " << failing << " failing trials"
                  << std::endl;
        break;
      }
    }
    if (run.only_trial || starts >= run.starts) {
      break;
    }
  }
  std::cout << "random caller states, seed " << run.seed << ": " << starts << " starts in "
            << trials << " trials, " << failing << " failing\n";
}

}  // namespace
}  // namespace random_caller_state
