// The child's code, from the clone or vfork that made it to its exec. The
// rules below hold here and in all that it calls, which is all in child/.
//
// Until its exec the child shares the caller's memory (clone with CLONE_VM
// and CLONE_VFORK, or vfork): the calling thread waits, the caller's other
// threads run on, and whatever the child writes the caller finds. So the
// child:
//   - calls no function but its own. On Linux each system call is made by
//     its own instructions (kernel_call_*.h), so that no wrapper that a
//     library preloaded into the caller puts on execve or syscall, no
//     auditor, no lazy binding and no instrumentation hook runs in the
//     caller's memory; scripts/check-child-code.sh fails on any symbol the
//     child uses and does not define. child_calls_libc.cpp, for systems
//     without such instructions, is the one exception, and says what it
//     costs;
//   - allocates nothing, takes no lock, and reads no variable of the C
//     library's, errno and environ among them: another thread may hold the
//     allocator's lock, and the environment comes in the ChildPlan;
//   - writes nothing of the caller's but the ChildPlan's marks (shares_memory,
//     execing) and error, and its own frames (on a stack of its own under
//     clone, below the caller's frames under vfork);
//   - starts with every signal blocked, so that no handler of the caller's
//     runs here, and lets signals in only once caught ones are back at
//     their default;
//   - runs no program after a step it could not take (the report's move, a
//     close, a disposition, the mask): it sends that step's error back and
//     ends, since the program would start with the caller's descriptors or
//     handlers;
//   - never returns into the caller's frames: it ends in its exec or in
//     ChildExit, which goes from exit_group to exit to a fault with no core
//     written.
// Where an emulator makes the child a copy instead (qemu's user mode,
// valgrind), the same steps run; nothing the child writes then reaches the
// caller, and the exec report's pipe carries its error (exec_report.h).
#include <signal.h>

#include <cerrno>

#include "child_calls.h"
#include "child_plan.h"
#include "descriptor_sweep.h"

namespace {

// First of all: marks the plan, which tells the caller that the child
// shares its memory, and moves the report's end to kLastKept, which the sweep spares.
// Returns the report's end, or the negated errno value where it could not
// be moved (and stays where it was).
SALAM_CHILD_CODE int TakeExecReport(ChildPlan& plan) {
  plan.shares_memory = true;
  if (plan.report == kLastKept) {
    return kLastKept;
  }
  const int error = ChildMoveDescriptor(plan.report, kLastKept);
  return error == 0 ? kLastKept : -error;
}

// Sends error both ways: into the plan, and through the report's end.
SALAM_CHILD_CODE void SendExecError(ChildPlan& plan, int report, int error) {
  plan.error = error;
  // Into an empty pipe's buffer: it neither waits nor is cut short. Where
  // it fails the caller learns nothing, as it would of a child killed here.
  ChildWrite(report, &error, sizeof error);
}

// No handler of the caller's may run in the child once signals are let in;
// the exec would reset them all the same. Ignored signals stay ignored, but
// those that ordinary programs expect at their default, ignored or not: to
// die when their reader goes away or a file grows too large, and to be able
// to wait for children of their own. 0, or the errno value of a call that
// was refused, and then every signal is still blocked.
SALAM_CHILD_CODE int CleanSignals() {
  // A plain array: an initializer_list's members are no code of the child's.
  const int to_default[] = {SIGPIPE, SIGXFSZ, SIGCHLD};
  for (int signal = 1; signal < NSIG; ++signal) {
    // A call each is most of the child's time: none is spent on a signal
    // that can have no handler, nor on one set to its default below.
    bool asked = signal != SIGKILL && signal != SIGSTOP;
    for (const int always : to_default) {
      asked = asked && signal != always;
    }
    if (!asked) {
      continue;
    }
    const int caught = ChildSignalCaught(signal);
    if (caught < 0 && caught != -EINVAL) {
      return -caught;
    }
    if (caught > 0) {
      if (const int error = ChildSignalToDefault(signal); error != 0) {
        return error;
      }
    }
  }
  for (const int signal : to_default) {
    if (const int error = ChildSignalToDefault(signal); error != 0) {
      return error;
    }
  }
  return ChildUnblockEverySignal();
}

// Whether a search goes on past a file that failed with error: as execvp, it
// does past what is not there (a missing file, a path through a file, a
// directory name too long for the system) and past a denied file.
SALAM_CHILD_CODE bool SearchGoesOn(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EACCES;
}

// Tries each file as execvp would: returns only once none could be run,
// with the error that tells why.
SALAM_CHILD_CODE int ExecProgram(const ChildPlan& plan) {
  bool denied = false;
  int error = ENOENT;
  for (const char* const* file = plan.files; *file != nullptr; ++file) {
    error = ChildExecve(*file, plan.argv, plan.envp);
    if (!plan.searched || !SearchGoesOn(error)) {
      break;
    }
    denied = denied || error == EACCES;
  }
  // A search that found nothing to run: a denied file, else not found, as
  // the head of the line names nothing that exists.
  if (plan.searched && SearchGoesOn(error)) {
    error = denied ? EACCES : ENOENT;
  }
  return error;
}

}  // namespace

void BecomeProgram(ChildPlan& plan) {
  const int report = TakeExecReport(plan);
  if (report < 0) {
    // Descriptor 3 may still be the caller's own, which the exec would
    // hand on: run nothing.
    SendExecError(plan, plan.report, -report);
    ChildExit(127);
  }
  // A descriptor of the caller's may still be open where the sweep was
  // refused, and a handler of the caller's installed where the signals'
  // were: run nothing then either.
  int error = SweepDescriptors(plan.sweep);
  if (error == 0) {
    error = CleanSignals();
  }
  if (error == 0) {
    plan.execing = true;
    error = ExecProgram(plan);
  }
  SendExecError(plan, report, error);
  ChildExit(127);
}

int ChildEntry(void* plan) { BecomeProgram(*static_cast<ChildPlan*>(plan)); }
