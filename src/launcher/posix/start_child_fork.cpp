// The portable means: fork, then exec, with POSIX.1-2008 calls, and vfork in
// place of fork where the system has it (CMake defines SALAM_HAVE_VFORK): a
// start then costs the same from a caller of any size, since the caller's
// memory is lent to the child until its exec instead of copied. All that
// allocates is done before. The child, which may be the copy of a process
// with threads, or run in the caller's memory, makes only async-signal-safe
// calls, writes nothing but its own stack, and reports a failed exec through
// a close-on-exec pipe, so that StartChild knows the outcome before it
// returns.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "retry_on_interrupt.h"
#include "start_child.h"

// POSIX leaves declaring it to the program; some C libraries do, some do not.
extern char** environ;  // NOLINT(readability-redundant-declaration)

#if SALAM_HAVE_VFORK
#define SALAM_FORK vfork  // NOLINT: lent memory, used as the comment above says
#else
#define SALAM_FORK fork
#endif

namespace {

// Every file that execvp would try for program, in its order.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) {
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

// Closes every descriptor from 3 below limit but keep, without allocating.
// poll names the open ones a batch at a time: far fewer calls than a close
// of every possible descriptor when the limit is high.
void CloseDescriptors(int keep, long limit) {
  constexpr long kBatch = 256;
  pollfd batch[kBatch];
  for (long first = STDERR_FILENO + 1; first < limit; first += kBatch) {
    const long count = std::min(kBatch, limit - first);
    for (long at = 0; at < count; ++at) {
      batch[at] = {static_cast<int>(first + at), 0, 0};
    }
    if (poll(batch, static_cast<nfds_t>(count), 0) < 0) {
      for (long at = 0; at < count; ++at) {
        batch[at].revents = 0;  // not known to be closed: close it
      }
    }
    for (long at = 0; at < count; ++at) {
      if ((batch[at].revents & POLLNVAL) == 0 && batch[at].fd != keep) {
        close(batch[at].fd);
      }
    }
  }
}

// Everything the child needs, made before it exists.
struct ChildPlan {
  const std::vector<const char*>& files;
  char* const* argv;
  sigset_t caller_mask;
  int report;  // the write end of the pipe for a failed exec
  long limit;  // every descriptor lies below it
};

// In the child: becomes the program, or ends, having written why not.
[[noreturn]] void BecomeProgram(const ChildPlan& plan) {
  CloseDescriptors(plan.report, plan.limit);
  // No handler of the caller's may run here once signals are let in again;
  // the exec would reset them all the same. Ignored signals stay ignored.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
        current.sa_handler != SIG_DFL) {
      sigaction(signal, &defaults, nullptr);
    }
  }
  sigaction(SIGPIPE, &defaults, nullptr);
  sigaction(SIGXFSZ, &defaults, nullptr);
  sigprocmask(SIG_SETMASK, &plan.caller_mask, nullptr);

  // As execvp: a missing file lets the search go on, and so does a denied
  // one, which is reported over a later miss; any other failure ends it.
  int error = ENOENT;
  for (const char* file : plan.files) {
    execve(file, plan.argv, environ);
    if (errno == EACCES) {
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
      break;
    } else if (error != EACCES) {
      error = errno;
    }
  }
  static_cast<void>(write(plan.report, &error, sizeof(error)));
  _exit(127);
}

// Starts the child; in the caller returns its pid, or -1 with errno set.
// Its own frame, holding nothing the caller reads afterwards: after vfork
// the child has run in it.
__attribute__((noinline)) pid_t StartFromPlan(const ChildPlan& plan) {
  const pid_t pid = SALAM_FORK();
  if (pid == 0) {
    BecomeProgram(plan);
  }
  return pid;
}

}  // namespace

int StartChild(const std::string& program, const std::vector<std::string>& words, pid_t& pid) {
  const std::vector<std::string> candidates = Candidates(program);
  std::vector<const char*> files(candidates.size());
  std::transform(candidates.begin(), candidates.end(), files.begin(),
                 [](const std::string& file) { return file.c_str(); });
  // The exec family takes writable strings but never writes them.
  std::vector<char*> argv(words.size() + 1, nullptr);
  std::transform(words.begin(), words.end(), argv.begin(),
                 [](const std::string& word) { return const_cast<char*>(word.c_str()); });
  const long limit = sysconf(_SC_OPEN_MAX);

  int report[2];
  if (pipe(report) != 0) {
    return errno;
  }
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);

  // No signal may reach the child before it has set its handlers aside.
  sigset_t all;
  sigset_t caller_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
  pid = StartFromPlan({files, argv.data(), caller_mask, report[1], limit < 0 ? 1024 : limit});
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  close(report[1]);

  int error = pid < 0 ? fork_error : 0;
  if (pid > 0 && RetryOnInterrupt([&] { return read(report[0], &error, sizeof(error)); }) ==
                     static_cast<ssize_t>(sizeof(error))) {
    RetryOnInterrupt([&] { return waitpid(pid, nullptr, 0); });
  }
  close(report[0]);
  return error;
}
