#pragma once

// Making a drawn caller state in a trial's fresh process: signals, inheritable
// descriptors, the descriptor limit, /dev, PATH, a pids cgroup or a seccomp
// filter that leaves no room for a new process, and a sandbox's filter. The
// probes that find what the machine allows make the same traits, so both
// share these.

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "drawn_trial.h"

namespace random_caller_state {

inline std::string Errno(const std::string& call) { return call + ": " + std::strerror(errno); }

extern std::atomic<int> deliveries[NSIG];  // of the caller's caught signals, by number

// The drawn SIGCHLD handler that reaps every child; the verdicts check that
// it is still the caller's.
void ReapEveryChild(int signal);

// An empty tmpfs over /dev, in a mount namespace of this process's own: a
// sandbox or a container without /dev/null.
std::string HideDev();

// From here on this thread, and no other, can make no process: clone,
// clone3, fork and vfork fail with EAGAIN, as when a limit on processes is
// spent (which root would pass by).
std::string RefuseNewProcesses();

// By SandboxedCall: whether this build's stand-in makes the call at all (the
// means that CMake chose for it), so that a sandbox's refusal can matter.
std::array<bool, kSandboxedCalls> SandboxedCallsMade();

// The sandbox's filter, from now on, for this thread or for every thread.
std::string EnterSandbox(const Sandbox& sandbox);

// The open limit and count of the run's pids cgroup, once this process has
// joined it; -1 where the trial draws no such limit.
struct PidsLimit {
  int max = -1;
  int current = -1;
};

std::string WriteAll(int fd, const std::string& text);

// Joins the group with its limit lifted; opened first, as the table may be
// full by the time the limit is set.
std::string JoinPidsGroup(const std::filesystem::path& group, PidsLimit& limit);

// No new task fits: the limit becomes what the group holds now.
std::string ReachPidsLimit(const PidsLimit& limit);

// The soft descriptor limit back up to the hard one: room again above a
// filled table, whose descriptors stay the caller's.
std::string LiftPressure();

// What the descriptor's link in the calling thread's table reads, as
// "anon_inode:[pidfd]" for a process descriptor; read without a descriptor,
// as the table may be full.
std::string DescriptorLink(int fd);

// The standing traits of the state, made while this is the only thread (a
// mount namespace is each thread's own). Fills `ignored` with the signals a
// new program must find ignored, and `pids` where the trial draws a pids
// limit. Returns what could not be made, or nothing.
std::string MakeState(const TrialPlan& plan, const Fixtures& fixtures, std::set<int>& ignored,
                      PidsLimit& pids);

}  // namespace random_caller_state
