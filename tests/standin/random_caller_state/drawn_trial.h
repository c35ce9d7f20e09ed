#pragma once

// What a trial of the random caller-state run is made of, as drawn in the
// test's own process from the seed and the trial's number alone: the caller's
// state, and each start's command line with the code it must come to. Kept
// apart from the making and the checking so that a trial's draws can be read,
// and trusted to be the same anywhere, without the system calls around them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "process_calls.h"
#include "syscall_filter.h"

namespace random_caller_state {

// The trial's own stream of numbers, from the seed and the trial's number
// alone: a trial is made again without those before it. The engine's output
// is the same with every standard library, and so is this reduction of it.
class Draws {
 public:
  Draws(std::uint64_t seed, std::uint64_t trial) : engine_(Mix(Mix(seed) + trial)) {}

  std::size_t Below(std::size_t count) { return static_cast<std::size_t>(engine_() % count); }
  int Below(int count) { return static_cast<int>(Below(static_cast<std::size_t>(count))); }
  bool OneIn(int count) { return Below(count) == 0; }

 private:
  static std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15U;
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9U;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBU;
    return value ^ (value >> 31U);
  }
  std::mt19937_64 engine_;
};

// The calls of the stand-in's that a sandbox may refuse. It makes no clone3,
// pidfd_open or pidfd_send_signal, so no trial draws an answer for those.
enum class SandboxedCall { kCloneWithPidfd, kCloseRange, kWaitOnPidfd };
constexpr std::size_t kSandboxedCalls = 3;

// The files the command lines name, made once for the whole run.
struct Fixtures {
  std::filesystem::path child;     // the test child, by its absolute path
  std::filesystem::path programs;  // sal-denied (the child, mode 0644), sal-text, sal-dir
  std::filesystem::path busy;      // a copy of the child that each trial holds open for writing
  std::filesystem::path loop;      // a symbolic link to itself
  std::filesystem::path missing;   // nothing is there
  std::filesystem::path reports;   // where the children report
  // What this machine allows, found once before the trials.
  bool busy_is_refused = false;
  bool dev_can_be_hidden = false;
  bool processes_can_be_refused = false;
  // Whether a SIGCHLD handler that reaps every child runs beside threads
  // that fork and are cancelled: qemu-i386 7.2 breaks such a process by
  // itself.
  bool reaper_beside_threads = false;
  std::filesystem::path pids_group;  // a pids cgroup for the run, where the machine has one
  // By SandboxedCall: those that this build's stand-in makes, where the
  // machine takes a seccomp filter (qemu's user mode takes none).
  std::array<bool, kSandboxedCalls> refusable{};
  // What a process descriptor's link in /proc/self/fd reads, where this
  // build's stand-in holds children by them and the machine gives them;
  // empty where a child may be held by its pid.
  std::string process_descriptor;
};

// ---------------------------------------------------------------------------
// The caller's state

enum class Sigchld { kDefault, kIgnored, kNoChildWait, kHandlerReaps, kThreadWaits };
enum class Disposition { kDefault, kIgnored, kCaught };
enum class Pressure { kNone, kLimitBelowHigh, kLimitBelowAll, kNearlyFull };
enum class PathEntry { kThroughFile, kTooLong, kMissing, kChildDir, kProgramsDir };
enum class ProcessLimit { kNone, kThreadFiltered, kPidsGroup };

struct NamedSignal {
  int number;
  const char* name;
};

struct SignalHandling {
  NamedSignal signal;
  Disposition disposition;
  bool blocked;
  bool pending;  // raised, while blocked, before the starts
};

// A sandbox's seccomp filter: what each call gets, and when the filter comes
// and whom it binds. No filter at all where every call is allowed.
struct Sandbox {
  std::array<int, kSandboxedCalls> answers{};  // by SandboxedCall: an errno value, 0 if allowed
  std::size_t after = 0;                       // the starting thread's starts before it comes
  FilterScope scope = FilterScope::kProcess;

  bool Refuses() const;
};

struct CallerState {
  Sigchld sigchld = Sigchld::kDefault;
  bool sigchld_restarts = false;  // the reaping handler's SA_RESTART
  std::vector<SignalHandling> signals;
  bool low_fds = false;
  bool high_fd = false;
  int low_at = 3;
  int high_at = 1000;
  Pressure pressure = Pressure::kNone;
  int free_left = 0;  // with the table filled: the numbers left free
  // The starting thread's starts made under the pressure before it lifts
  // it; none where the pressure stays for the whole trial.
  std::optional<std::size_t> pressure_lifted_after;
  bool no_standard_streams = false;
  bool no_dev = false;
  bool path_unset = false;
  std::vector<PathEntry> path;
  bool forking_thread = false;
  bool copies_start = false;  // the forking thread's copies go on to start and wait
  bool second_starter = false;
  bool own_table = false;       // the second starter's: unshare(CLONE_FILES) first
  bool opening_thread = false;  // opens and closes descriptors without close-on-exec
  ProcessLimit process_limit = ProcessLimit::kNone;
  bool cancels = false;
  Sandbox sandbox;
};

std::string PathValue(const CallerState& state, const Fixtures& fixtures);

// The state in words, for a failing trial's message.
std::string Describe(const CallerState& state);

// ---------------------------------------------------------------------------
// The kinds of command line, and what each must come to

constexpr DWORD kRuns = 0;  // the outcome of a start whose program runs

struct Kind {
  const char* name;
  int weight;
  std::u16string (*line)(const Fixtures&, const std::u16string& to_report, Draws&);
  DWORD (*outcome)(const CallerState&);  // when the state lacks neither descriptors nor processes
  bool told_by_the_line;                 // refused before any descriptor or process is needed
};

extern const Kind& kTheChild;

struct Allowed {
  DWORD outcome;
  bool or_too_many_files;
};

// What a start may answer in the trial's state, given the numbers free above
// the standard streams when the starts began, and whether the starting thread
// can make no process.
Allowed AllowedFor(const Kind& kind, const CallerState& state, long free_numbers, bool limited);

// ---------------------------------------------------------------------------
// A trial's plan: the state and every start, drawn in the test's own process

struct StartPlan {
  const Kind* kind;
  std::u16string line;
  std::filesystem::path report;
  bool cancel_pending;
  bool wait_on_thread;  // waits through hThread rather than hProcess
  bool wait_twice;      // then through the other handle as well
};

struct TrialPlan {
  std::uint64_t seed;
  std::uint64_t index;
  CallerState state;
  std::vector<StartPlan> starts;  // by the starting thread
  std::vector<StartPlan> others;  // by the second starter, meanwhile
  std::filesystem::path control;  // where posix_spawn's child reports
};

TrialPlan DrawTrial(std::uint64_t seed, std::uint64_t index, const Fixtures& fixtures);

}  // namespace random_caller_state
