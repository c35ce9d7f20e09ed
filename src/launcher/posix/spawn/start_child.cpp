// One start for every implementation: what may allocate is done before the child
// exists; the child, which shares the caller's memory, then only sets
// itself up and execs.
#include "start_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "caller_descriptors.h"
#include "calling_thread.h"
#include "exec_report.h"
#include "new_process.h"

// POSIX leaves declaring it to the program; some C libraries do, some do not.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

// Set once a child has shown, by its first step, that it shares
// the caller's memory: the system does so for the rest of the process. A
// start that made no child, or whose child was killed before that step,
// shows nothing, and leaves the next start as it found it.
std::atomic<bool> memory_shared{false};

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

#if SALAM_HAVE_DUP3
// /proc by a name relative to the working directory, through as many ".."
// as that is deep, so that a start looks up no absolute name: an emulator
// (qemu's user mode) takes a lock of its own for one, which a copy that
// fork() makes while another thread holds it finds held for good. -1 where
// the working directory has no name that reaches the root (too long, or
// outside the process's root) or cannot be passed through. The name is
// written over the working directory's, in one buffer: a first start may be
// made on a thread with the least stack a thread may have
// (PTHREAD_STACK_MIN), which a second buffer would overflow.
int OpenProcRelatively() {
  std::array<char, PATH_MAX> name{};
  if (getcwd(name.data(), name.size()) == nullptr || name[0] != '/') {
    return -1;
  }
  std::size_t depth = 0;
  for (const char* at = name.data(); *at != '\0'; ++at) {
    if (at[0] == '/' && at[1] != '/' && at[1] != '\0') {
      ++depth;
    }
  }
  constexpr std::string_view kUp = "../";
  constexpr std::string_view kProc = "proc";
  if (depth * kUp.size() + kProc.size() >= name.size()) {
    return -1;
  }
  char* end = name.data();
  for (std::size_t level = 0; level < depth; ++level) {
    end = std::copy(kUp.begin(), kUp.end(), end);
  }
  *std::copy(kProc.begin(), kProc.end(), end) = '\0';
  return open(name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
#endif

// The system's /proc, for the length of a start where memory is not known
// shared (DescriptorSweep::proc), held in the thread handle's place until the
// child exists, so that a first start needs no more free descriptors than a
// later one, whose clone takes one for the child's process descriptor. The
// thread handle, the higher of the two, is never where the child puts its
// report's end. -1 where none could be had (a full table) or moved there,
// and on a system without dup3, whose /proc, if any, lists no descriptors.
class ProcDirectory {
 public:
  ProcDirectory(bool wanted, const ChildHandles& handles) : pipe_end_(handles.process) {
#if SALAM_HAVE_DUP3
    const int opened = wanted ? OpenProcRelatively() : -1;
    if (opened >= 0) {
      fd_ = dup3(opened, handles.thread, O_CLOEXEC) == handles.thread ? handles.thread : -1;
      close(opened);
    }
#else
    static_cast<void>(wanted);
#endif
  }
  // The thread handle back as it was reserved, a descriptor of the pipe
  // whose other end is the process handle.
  ~ProcDirectory() {
#if SALAM_HAVE_DUP3
    if (fd_ >= 0) {
      dup3(pipe_end_, fd_, O_CLOEXEC);
    }
#endif
  }
  ProcDirectory(const ProcDirectory&) = delete;
  ProcDirectory& operator=(const ProcDirectory&) = delete;

  int fd() const { return fd_; }

 private:
  int pipe_end_;
  int fd_ = -1;
};

}  // namespace

int StartChild(const std::string& program, const std::vector<std::string>& words,
               ChildHandles& handles, pid_t& pid) {
  // Acted on in the child, a cancellation would unwind the caller's frames
  // in the memory it shares; in the caller once the child exists, it would lose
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
  ChildPlan plan{files.data(),
                 searched,
                 argv.data(),
                 environ,
                 {HighestPossibleDescriptor(), memory_shared.load(std::memory_order_relaxed)},
                 -1,
                 false,
                 false,
                 0};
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
  int pidfd = -1;
  int error = 0;
  {
    const ProcDirectory proc(!plan.sweep.list_first, handles);
    plan.sweep.proc = proc.fd();
    if (proc.fd() >= 0) {
      plan.sweep.start[1] = -1;  // the child lists its table from it first
    }
    pid = NewProcess(plan, pidfd);
    error = pid < 0 ? errno : ExecError(plan, report);
  }
  CloseExecReport(report);
  if (plan.shares_memory) {
    memory_shared.store(true, std::memory_order_relaxed);
  }
  if (pid >= 0) {
    AdoptChild(handles, pid, pidfd);
  }
  if (pidfd >= 0) {
    close(pidfd);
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
