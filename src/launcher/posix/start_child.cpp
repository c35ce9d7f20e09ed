// One start for every means: what may allocate is done before the child
// exists; the child, which runs in the caller's lent memory, then only sets
// itself up and execs.
#include "start_child.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "cancellation_off.h"
#include "child_calls.h"
#include "descriptor_sweep.h"
#include "exec_report.h"
#include "new_process.h"

// POSIX leaves declaring it to the program; some C libraries do, some do not.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// Set once a start has shown that the system copies the child's memory
// rather than lending it: it does so for the rest of the process.
std::atomic<bool> memory_copied{false};

// Every file that execvp would try for program, in its order.
std::vector<std::string> Candidates(const std::string& program, bool searched) {
  if (!searched) {
    return {program};
  }
  std::string search;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    search = path;
  } else if (const std::size_t size = confstr(_CS_PATH, nullptr, 0); size > 0) {
    search.resize(size);  // the system's default search, with its null
    confstr(_CS_PATH, search.data(), size);
    search.pop_back();
  }
  std::vector<std::string> candidates;
  for (std::size_t start = 0;;) {
    const std::size_t end = search.find(':', start);
    const std::string dir = search.substr(start, end - start);
    // An empty entry is the current directory.
    candidates.push_back(dir.empty() ? program : std::string(dir).append("/").append(program));
    if (end == std::string::npos) {
      return candidates;
    }
    start = end + 1;
  }
}

// Whether a search goes on past a file that failed with error: as execvp, it
// does past what is not there (a missing file, a path through a file, a
// directory name too long for the system) and past a denied file.
bool SearchGoesOn(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EACCES;
}

// No handler of the caller's may run in the child once signals are let in;
// the exec would reset them all the same. Ignored signals stay ignored, but
// those that ordinary programs expect at their default, ignored or not: to
// die when their reader goes away or a file grows too large, and to be able
// to wait for children of their own. 0, or the errno value of a call that
// was refused, and then every signal is still blocked.
SALAM_CHILD_CODE int CleanSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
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
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGCHLD}) {
    if (const int error = ChildSignalToDefault(signal); error != 0) {
      return error;
    }
  }
  return ChildUnblockEverySignal();
}

// Tries each file as execvp would: returns only once none could be run,
// with the error that tells why.
SALAM_CHILD_CODE int ExecProgram(const ChildPlan& plan) {
  bool denied = false;
  int error = ENOENT;
  for (const char* const* file = plan.files; *file != nullptr; ++file) {
    error = ChildExecve(*file, plan.argv, environ);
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
  SweepDescriptors(plan.sweep);
  int error = CleanSignals();
  if (error == 0) {
    plan.execing = true;
    error = ExecProgram(plan);
  }
  SendExecError(plan, report, error);
  ChildExit(127);
}

int StartChild(const std::string& program, const std::vector<std::string>& words,
               ChildHandles& handles, pid_t& pid) {
  // Acted on in the child, a cancellation would unwind the caller's frames
  // in its lent memory; in the caller once the child exists, it would lose
  // the child and its handles.
  const CancellationOff no_cancellation;
  // A name with a slash is a path; only a bare name is searched for.
  const bool searched = program.find('/') == std::string::npos;
  const std::vector<std::string> candidates = Candidates(program, searched);
  std::vector<const char*> files(candidates.size() + 1, nullptr);
  std::transform(candidates.begin(), candidates.end(), files.begin(),
                 [](const std::string& file) { return file.c_str(); });
  // The exec family takes writable strings but never writes them.
  std::vector<char*> argv(words.size() + 1, nullptr);
  std::transform(words.begin(), words.end(), argv.begin(),
                 [](const std::string& word) { return const_cast<char*>(word.c_str()); });
  ChildPlan plan{files.data(), searched, argv.data(), PlanDescriptorSweep(), -1, false, false, 0};
  plan.sweep.may_list = !memory_copied.load(std::memory_order_relaxed);
  // Nothing allocates from here on: nothing can throw past the handles.
  if (const int error = ReserveChildHandles(handles); error != 0) {
    return error;
  }
  plan.sweep.start[0] = handles.process;
  plan.sweep.start[1] = handles.thread;
  ExecReport report{-1, -1};
  if (const int error = OpenExecReport(report, plan); error != 0) {
    CloseChildHandle(handles.process);
    CloseChildHandle(handles.thread);
    return error;
  }

  bool held_by_fd = false;
  pid = NewProcess(plan, handles, held_by_fd);
  const int error = pid < 0 ? errno : ExecError(plan, report);
  CloseExecReport(report);
  if (pid >= 0 && !plan.lent) {
    memory_copied.store(true, std::memory_order_relaxed);
  }
  if (pid >= 0) {
    AdoptChild(handles, pid, held_by_fd);
  }
  if (error != 0) {
    if (pid >= 0) {
      WaitForChild(handles.process);  // it has ended, or is about to: reap it
    }
    CloseChildHandle(handles.process);
    CloseChildHandle(handles.thread);
  }
  return error;
}
