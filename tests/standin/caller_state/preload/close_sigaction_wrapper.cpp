// Wrappers of the descriptor and signal calls that a child makes before its
// exec where the C library makes them (close, dup2, sigaction,
// sigprocmask), as a library that tracks descriptors or signal handlers
// may preload them. Run in a child that borrows its caller's memory, such a
// wrapper would update the caller's own books.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include "wrapper_runs.h"

namespace {

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int close(int fd) {
  NoteWrapperRun();
  static auto* const next = Next<int(int)>("close");
  return next(fd);
}

int dup2(int from, int to) {
  NoteWrapperRun();
  static auto* const next = Next<int(int, int)>("dup2");
  return next(from, to);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  NoteWrapperRun();
  using Sigaction = int(int, const struct sigaction*, struct sigaction*);
  static auto* const next = Next<Sigaction>("sigaction");
  return next(signal, action, old);
}

int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  NoteWrapperRun();
  static auto* const next = Next<int(int, const sigset_t*, sigset_t*)>("sigprocmask");
  return next(how, set, old);
}

}  // extern "C"
